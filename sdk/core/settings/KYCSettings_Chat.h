#pragma once
// Chat switches of the host settings. Each switch is atomic: remote settings are applied on the
// URL session's queue while screens read on the main thread.
#include <atomic>

namespace foundation {
class KeyedArchiver;
class KeyedUnarchiver;
}  // namespace foundation

class KYCSettings_Chat {
public:
    KYCSettings_Chat() = default;
    // Defaults, then every key present in the archive (wrong-typed values ignored).
    explicit KYCSettings_Chat(const foundation::KeyedUnarchiver& coder);
    KYCSettings_Chat(const KYCSettings_Chat&) = delete;
    KYCSettings_Chat& operator=(const KYCSettings_Chat&) = delete;

    void encodeWithCoder(foundation::KeyedArchiver& coder) const;

    bool reportNetworkState() const { return reportNetworkState_; }
    void setReportNetworkState(bool v) { reportNetworkState_ = v; }
    bool quickStart() const { return quickStart_; }
    void setQuickStart(bool v) { quickStart_ = v; }
    bool startFromTop() const { return startFromTop_; }
    void setStartFromTop(bool v) { startFromTop_ = v; }
    bool showCloseAction() const { return showCloseAction_; }
    void setShowCloseAction(bool v) { showCloseAction_ = v; }
    // 0 to 2.
    long bottomSpaceMode() const { return bottomSpaceMode_; }
    void setBottomSpaceMode(long v) { bottomSpaceMode_ = v; }

private:
    std::atomic<bool> reportNetworkState_{true};
    std::atomic<bool> quickStart_{true};
    std::atomic<bool> startFromTop_{false};
    std::atomic<bool> showCloseAction_{false};
    std::atomic<long> bottomSpaceMode_{2};
};
