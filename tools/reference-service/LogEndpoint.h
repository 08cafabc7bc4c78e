#pragma once
// The service's error-report endpoint POST "log/": records each posted report (headers, body and
// the body's JSON) and answers from a script (200 with "{}" until scripted).
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/reference-service/ReferenceService.h"

namespace refservice {

struct PostedReport {
    HeaderList headers;
    std::string body;
    nlohmann::json document;  // the body's JSON; null when the body is not JSON

    std::optional<std::string> header(std::string_view name) const;
};

class LogEndpoint {
public:
    static constexpr const char* kMethod = "POST";
    static constexpr const char* kEndpoint = "log/";

    // Answers taken in order, one per report; the last one keeps answering.
    void scriptAnswers(std::vector<Answer> answers);
    std::vector<PostedReport> reports() const;
    bool waitForReports(std::size_t count, std::chrono::milliseconds timeout) const;
    void clear();

    // The service's handler of the endpoint (service thread).
    Answer handle(const RecordedRequest& request);

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable posted_;
    std::vector<PostedReport> reports_;
    std::vector<Answer> answers_;
    std::size_t next_ = 0;
};

}  // namespace refservice
