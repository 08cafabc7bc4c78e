#pragma once
// An error value: a domain, an integer code, user information as JSON and an optional
// underlying error. Cheap to copy; the underlying error is shared.
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace foundation {

// The domain of transport failures reported by the URL session (time-outs, refused
// connections, TLS failures); callers tell network errors by this domain alone.
inline constexpr const char* kURLErrorDomain = "NSURLErrorDomain";
// User-information key of the human-readable description.
inline constexpr const char* kLocalizedDescriptionKey = "NSLocalizedDescription";

// Codes of kURLErrorDomain used by the URL session.
enum URLErrorCode : int {
    kURLErrorUnknown = -1,
    kURLErrorCancelled = -999,
    kURLErrorBadURL = -1000,
    kURLErrorTimedOut = -1001,
    kURLErrorUnsupportedURL = -1002,
    kURLErrorCannotFindHost = -1003,
    kURLErrorCannotConnectToHost = -1004,
    kURLErrorNetworkConnectionLost = -1005,
    kURLErrorNotConnectedToInternet = -1009,
    kURLErrorSecureConnectionFailed = -1200,
    kURLErrorServerCertificateUntrusted = -1202,
};

class Error {
public:
    Error() = default;
    Error(std::string domain, int code, nlohmann::json userInfo = nlohmann::json::object(),
          std::shared_ptr<const Error> underlying = nullptr);

    // Shorthand for an error whose user information holds only a description.
    static Error withDescription(std::string domain, int code, const std::string& description);

    const std::string& domain() const { return domain_; }
    int code() const { return code_; }
    // Always a JSON object (possibly empty).
    const nlohmann::json& userInfo() const { return userInfo_; }
    const std::shared_ptr<const Error>& underlying() const { return underlying_; }

    // The kLocalizedDescriptionKey value when it is a string, else a generic
    // "The operation couldn't be completed. (domain error code.)".
    std::string localizedDescription() const;
    // One-line text for logs and reports: "Error Domain=D Code=C UserInfo={...}".
    std::string description() const;

    // True when domain and code both match (the usual test of a specific error).
    bool is(std::string_view domain, int code) const { return domain_ == domain && code_ == code; }

    friend bool operator==(const Error& a, const Error& b);

private:
    std::string domain_;
    int code_ = 0;
    nlohmann::json userInfo_ = nlohmann::json::object();
    std::shared_ptr<const Error> underlying_;
};

}  // namespace foundation
