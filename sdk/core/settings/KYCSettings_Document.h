#pragma once
// Document capture switches of the host settings.
#include <nlohmann/json_fwd.hpp>

#include <atomic>

class KYCSettings_Document {
public:
    KYCSettings_Document() = default;
    explicit KYCSettings_Document(const nlohmann::json& archive);
    KYCSettings_Document(const KYCSettings_Document&) = delete;
    KYCSettings_Document& operator=(const KYCSettings_Document&) = delete;

    void encodeWithCoder(nlohmann::json& archive) const;

    bool isAutoCaptureDisabled() const { return autoCaptureDisabled_; }
    void setAutoCaptureDisabled(bool v) { autoCaptureDisabled_ = v; }

private:
    std::atomic<bool> autoCaptureDisabled_{false};
};
