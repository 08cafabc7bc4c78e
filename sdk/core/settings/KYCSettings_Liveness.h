/*
 * Keeps three liveness switches and a theme number as separate atomics, each readable while
 * another thread sets it, and passes them through a keyed archive; there is no lock over the
 * group, so a reader may see one new value beside an old one.
 */
#pragma once
// Liveness switches of the host settings.
#include <atomic>

namespace foundation {
class KeyedArchiver;
class KeyedUnarchiver;
}  // namespace foundation

class KYCSettings_Liveness {
public:
    KYCSettings_Liveness() = default;
    explicit KYCSettings_Liveness(const foundation::KeyedUnarchiver& coder);
    KYCSettings_Liveness(const KYCSettings_Liveness&) = delete;
    KYCSettings_Liveness& operator=(const KYCSettings_Liveness&) = delete;

    void encodeWithCoder(foundation::KeyedArchiver& coder) const;

    bool isFaceTrackingDisabled() const { return faceTrackingDisabled_; }
    void setFaceTrackingDisabled(bool v) { faceTrackingDisabled_ = v; }
    bool isLiveness3dDisabled() const { return liveness3dDisabled_; }
    void setLiveness3dDisabled(bool v) { liveness3dDisabled_ = v; }
    // Stored and archived; nothing reads it.
    bool liveness3dSkipIntro() const { return liveness3dSkipIntro_; }
    void setLiveness3dSkipIntro(bool v) { liveness3dSkipIntro_ = v; }
    // 0 or 1: background style of the liveness screens.
    long liveness3dTheme() const { return liveness3dTheme_; }
    // Stores the number as given, so keeping it to 0 or 1 is up to the caller.
    void setLiveness3dTheme(long v) { liveness3dTheme_ = v; }

private:
    std::atomic<bool> faceTrackingDisabled_{false};
    std::atomic<bool> liveness3dDisabled_{false};
    std::atomic<bool> liveness3dSkipIntro_{false};
    // A theme of 0 therefore has to be set, decoded or applied explicitly.
    std::atomic<long> liveness3dTheme_{1};
};
