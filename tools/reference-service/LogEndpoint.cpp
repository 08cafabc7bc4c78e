/*
 * Records each posted error report and answers it from a script, or with 200 and an empty object
 * until one is set. handle() runs on the service thread while other threads may script, read or
 * wait, so reports and script share one mutex.
 */
#include "tools/reference-service/LogEndpoint.h"

#include <algorithm>
#include <stdexcept>

namespace refservice {

std::optional<std::string> PostedReport::header(std::string_view name) const {
    RecordedRequest request;
    request.headers = headers;
    return request.header(name);
}

void LogEndpoint::scriptAnswers(std::vector<Answer> answers) {
    if (answers.empty()) throw std::invalid_argument("scriptAnswers needs at least one answer");
    std::lock_guard lock(mutex_);
    answers_ = std::move(answers);
    next_ = 0;
}

std::vector<PostedReport> LogEndpoint::reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
}

bool LogEndpoint::waitForReports(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return posted_.wait_for(lock, timeout, [&] { return reports_.size() >= count; });
}

void LogEndpoint::clear() {
    std::lock_guard lock(mutex_);
    reports_.clear();
}

Answer LogEndpoint::handle(const RecordedRequest& request) {
    PostedReport report{request.headers, request.body, nlohmann::json::parse(request.body, nullptr, false)};
    // A discarded value becomes null, so readers get an ordinary JSON value.
    if (report.document.is_discarded()) report.document = nullptr;
    Answer answer = Answer::json(200, nlohmann::json::object());
    {
        std::lock_guard lock(mutex_);
        reports_.push_back(std::move(report));
        // With two answers, next_ runs 0, 1, 2 and picks answers 0, 1, 1.
        if (!answers_.empty()) answer = answers_[std::min(next_++, answers_.size() - 1)];
    }
    posted_.notify_all();
    return answer;
}

}  // namespace refservice
