/*
 * Holds the automatic capture switch as an atomic, so threads can read and set it without a lock,
 * and lets a keyed archive store and restore it.
 */
#pragma once
// Document capture switches of the host settings.
#include <atomic>

namespace foundation {
class KeyedArchiver;
class KeyedUnarchiver;
}  // namespace foundation

class KYCSettings_Document {
public:
    KYCSettings_Document() = default;
    explicit KYCSettings_Document(const foundation::KeyedUnarchiver& coder);
    // Copying is ruled out, as it is for the atomic member.
    KYCSettings_Document(const KYCSettings_Document&) = delete;
    KYCSettings_Document& operator=(const KYCSettings_Document&) = delete;

    void encodeWithCoder(foundation::KeyedArchiver& coder) const;

    bool isAutoCaptureDisabled() const { return autoCaptureDisabled_; }
    void setAutoCaptureDisabled(bool v) { autoCaptureDisabled_ = v; }

private:
    std::atomic<bool> autoCaptureDisabled_{false};
};
