#include <mutex>
#include <stdexcept>

#include "engine/trellid/InternalDetectionSession.h"

namespace nq::trellid {

// Frame processing of the detection session: the intake (wrap, RGB, quarter turns, region), the
// outline tracking, the rectification and focus measure, and the orientation heatmaps.
// Until they are built here, a frame is refused.
RecognitionResult InternalDetectionSession::ProcessSnapshot(std::uint8_t* /*data*/, std::size_t /*size*/,
                                                            int /*width*/, int /*height*/, int /*stride*/,
                                                            int /*channels*/, const Rectangle& /*roi*/,
                                                            ImageOrientation /*orientation*/) {
    const std::lock_guard lock(process_mutex_);
    throw std::logic_error("InternalDetectionSession::ProcessSnapshot: frame processing is not built yet");
}

}  // namespace nq::trellid
