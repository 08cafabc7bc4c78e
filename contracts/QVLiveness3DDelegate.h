#pragma once
// What the owner of a liveness screen implements. The screen calls it on the main thread, after
// the face-scan session has closed. (The three members share a first keyword and two share a
// signature, so each is named after its whole selector.)
#include "platform/foundation/Error.h"
#include "platform/rx/Signal.h"

#include <memory>
#include <optional>
#include <vector>

class QVLiveness3DProtocol;
class QVMediaAttachment;

class QVLiveness3DDelegate {
public:
    virtual ~QVLiveness3DDelegate();

    // The check passed: upload the sample photos. The screen follows the signal on the main
    // thread: an error gives the failure outcome, completion the success outcome; values are ignored.
    virtual rx::Signal<rx::Unit> liveness3DWantsToUploadPhotos(
        const std::shared_ptr<QVLiveness3DProtocol>& screen,
        const std::vector<std::shared_ptr<QVMediaAttachment>>& photos) = 0;
    // None: passed and uploaded; the shared cancellation error: the applicant cancelled; any other
    // error: the check stopped with it.
    virtual void liveness3DDidComplete(const std::shared_ptr<QVLiveness3DProtocol>& screen,
                                       const std::optional<foundation::Error>& error) = 0;
    // The check cannot start: the permission-denied error when camera access is refused, none
    // when the face-scan library failed to initialise.
    virtual void liveness3DDidFailToInitialize(const std::shared_ptr<QVLiveness3DProtocol>& screen,
                                               const std::optional<foundation::Error>& error) = 0;
};
