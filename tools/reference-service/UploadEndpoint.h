#pragma once
// POST "uploadMultipleFiles" of the reference service: reads the multipart body, checks it the way
// the service does (one "files" part per attachment with a file name and a type, then the "event"
// part of JSON describing the reply) and records every upload with what it carried. A body that
// fails the checks is answered 400 with the reason; an accepted one gets the scripted answer
// (status, delay or a dropped connection; 200 with {} by default).
#include "tools/reference-service/MultipartParser.h"
#include "tools/reference-service/ReferenceService.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace refservice {

class UploadEndpoint {
public:
    static constexpr const char* kEndpoint = "uploadMultipleFiles";

    struct Upload {
        RecordedRequest request;
        std::vector<MultipartPart> parts;     // every part, "event" included
        std::optional<nlohmann::json> event;  // the parsed "event" part
        std::string rejection;                // why it was answered 400; empty when accepted

        // The "files" parts, in order.
        std::vector<MultipartPart> files() const;
    };

    // Installs the handler on the service; it stays installed (sharing this endpoint's records)
    // when the endpoint object goes away.
    explicit UploadEndpoint(ReferenceService& service);

    // Answers to accepted uploads, taken in order; the last one keeps answering.
    void scriptAnswers(std::vector<Answer> answers);
    // Takes the answers of the script's {"method":"POST","endpoint":"uploadMultipleFiles"} entry
    // (the ReferenceService script format); other entries are left alone.
    void loadScript(const nlohmann::json& script);

    std::vector<Upload> uploads() const;
    bool waitForUploads(std::size_t count, std::chrono::milliseconds timeout) const;

    // The reason the request would be refused; empty when it passes.
    static std::string check(const RecordedRequest& request, Upload& upload);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace refservice
