#pragma once
// Camera and microphone access. Requests answer asynchronously on the global queue, like the
// platform's; the default gives scripted answers (granted unless told otherwise).
#include <deque>
#include <functional>
#include <mutex>

namespace ui {

enum class MediaType { Video, Audio };
enum class AuthorizationStatus { NotDetermined, Restricted, Denied, Authorized };

class MediaAuthorization {
public:
    virtual ~MediaAuthorization() = default;
    virtual AuthorizationStatus status(MediaType type) const;
    virtual void requestAccess(MediaType type, std::function<void(bool granted)> completion);

    // Scripted answers, used in order; once used up, `defaultAnswer`.
    void script(MediaType type, bool granted);
    bool defaultAnswer = true;
    int requests(MediaType type) const;

private:
    mutable std::mutex mutex_;
    std::deque<bool> videoAnswers_, audioAnswers_;
    AuthorizationStatus video_ = AuthorizationStatus::NotDetermined, audio_ = AuthorizationStatus::NotDetermined;
    int videoRequests_ = 0, audioRequests_ = 0;
};

}  // namespace ui
