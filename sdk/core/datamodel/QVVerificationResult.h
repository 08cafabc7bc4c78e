#pragma once
// The outcome of "verificationComplete"; not stored.
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

#include "platform/store/Mapping.h"

struct QVVerificationResult {
    bool accepted = false;

    // "reviewResult" onto accepted: "DECLINED" gives false, any other value true.
    static std::shared_ptr<const store::PlainMapping> responseMapping();
    // The result of one JSON object; none for anything that is not an object.
    static std::optional<QVVerificationResult> fromJSON(const nlohmann::json& result);
};
