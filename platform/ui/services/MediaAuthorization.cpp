/*
 * Decides camera and microphone requests from scripted answers and remembers the decision for each
 * media type. The mutex guards the statuses, the answer queues and the request counts, while
 * completions run later on the global queue, outside the lock. Once a type is authorized or
 * denied, later requests repeat that answer without looking at the script.
 */
#include "platform/ui/services/MediaAuthorization.h"

#include "platform/dispatch/Queue.h"

namespace ui {

AuthorizationStatus MediaAuthorization::status(MediaType type) const {
    std::lock_guard lock(mutex_);
    return type == MediaType::Video ? video_ : audio_;
}

void MediaAuthorization::script(MediaType type, bool granted) {
    std::lock_guard lock(mutex_);
    (type == MediaType::Video ? videoAnswers_ : audioAnswers_).push_back(granted);
}

int MediaAuthorization::requests(MediaType type) const {
    std::lock_guard lock(mutex_);
    return type == MediaType::Video ? videoRequests_ : audioRequests_;
}

void MediaAuthorization::requestAccess(MediaType type, std::function<void(bool)> completion) {
    bool granted;
    {
        std::lock_guard lock(mutex_);
        auto& answers = type == MediaType::Video ? videoAnswers_ : audioAnswers_;
        auto& status = type == MediaType::Video ? video_ : audio_;
        // Counted before the status is looked at, so repeated requests count too.
        ++(type == MediaType::Video ? videoRequests_ : audioRequests_);
        if (status == AuthorizationStatus::Authorized || status == AuthorizationStatus::Denied) {
            granted = status == AuthorizationStatus::Authorized;  // asked before: the same answer
        } else {
            granted = defaultAnswer;
            if (!answers.empty()) {
                granted = answers.front();
                answers.pop_front();
            }
            status = granted ? AuthorizationStatus::Authorized : AuthorizationStatus::Denied;
        }
    }
    // The status is already final here, so a completion that calls status() sees the decision it
    // was given.
    if (completion)
        dispatch::globalQueue()->async([completion = std::move(completion), granted] { completion(granted); });
}

}  // namespace ui
