// The reader's side of the capture session.
#include "plugins/documenttracker/TrellidReader.h"

void TrellidReader::configureWithSession(const std::shared_ptr<av::CaptureSession>& session) {
    if (!session) return;
    configureEngine();
}

ui::Size TrellidReader::videoSize(const av::CaptureSession&) { return {1280, 720}; }
