/*
 * Builds, prints and compares error values that can chain through an underlying error. Printing
 * and comparing both follow that chain recursively.
 */
#include "platform/foundation/Error.h"

namespace foundation {

Error::Error(std::string domain, int code, nlohmann::json userInfo, std::shared_ptr<const Error> underlying)
    : domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo)), underlying_(std::move(underlying)) {
    // Replaces null, arrays and plain values, so that userInfo() keeps its promise of an object.
    if (!userInfo_.is_object()) userInfo_ = nlohmann::json::object();
}

Error Error::withDescription(std::string domain, int code, const std::string& description) {
    return Error(std::move(domain), code, nlohmann::json{{kLocalizedDescriptionKey, description}});
}

std::string Error::localizedDescription() const {
    const auto it = userInfo_.find(kLocalizedDescriptionKey);
    if (it != userInfo_.end() && it->is_string()) return it->get<std::string>();
    return "The operation couldn't be completed. (" + domain_ + " error " + std::to_string(code_) + ".)";
}

std::string Error::description() const {
    // The replace handler matters for text that is not valid UTF-8: dump() would throw on it by
    // default.
    std::string text = "Error Domain=" + domain_ + " Code=" + std::to_string(code_) +
                       " UserInfo=" + userInfo_.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (underlying_) text += " Underlying=(" + underlying_->description() + ")";
    return text;
}

bool operator==(const Error& a, const Error& b) {
    if (a.domain_ != b.domain_ || a.code_ != b.code_ || a.userInfo_ != b.userInfo_) return false;
    // With a null on either side, only two nulls are equal. Otherwise the chains are compared by
    // value, so separately built errors can match.
    if (!a.underlying_ || !b.underlying_) return a.underlying_ == b.underlying_;
    return *a.underlying_ == *b.underlying_;
}

}  // namespace foundation
