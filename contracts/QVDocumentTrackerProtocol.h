#pragma once
// Contract of the document-tracker plug-in's entry class "QVDocumentTracker". The host looks the
// class up by name, checks that its class object implements QVDocumentTrackerProtocolClass, and
// drives the shared tracker through QVDocumentTrackerProtocol only.
#include "platform/runtime/Object.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace av {
class CaptureSession;
}
namespace ui {
class Color;
class View;
}  // namespace ui

inline constexpr const char* kQVDocumentTrackerClassName = "QVDocumentTracker";

class QVDocumentTrackerProtocol : public virtual runtime::Object {
public:
    ~QVDocumentTrackerProtocol() override;

    // Attaches to the running capture session (a BGRA video-data output that drops late frames)
    // and to the camera screen's view; keeps `handler` (replacing an earlier one), which is called
    // on the main thread with true when recognition reaches a terminal result.
    virtual void setupForSession(const std::shared_ptr<av::CaptureSession>& session,
                                 const std::shared_ptr<ui::View>& view, std::function<void(bool)> handler) = 0;
    // True when the current list of matched document types is not empty.
    virtual bool canRecognizeAnyDocument() = 0;
    virtual void startRecognition() = 0;
    virtual void stopRecognition() = 0;
    // Stroke colour of detected outlines.
    virtual ui::Color colorQuadrangle() const = 0;
    virtual void setColorQuadrangle(const ui::Color& color) = 0;
    // Case-insensitive regular expressions over the engine's document type names; an empty list
    // stops recognition. The getter answers the matched type names.
    virtual std::vector<std::string> documentMasks() const = 0;
    virtual void setDocumentMasks(const std::vector<std::string>& masks) = 0;
};

// Class side of the tracker's entry class.
class QVDocumentTrackerProtocolClass : public virtual runtime::Object {
public:
    ~QVDocumentTrackerProtocolClass() override;
    // The one tracker of the process: made on the first call, the same object afterwards; never empty.
    virtual std::shared_ptr<QVDocumentTrackerProtocol> sharedInstance() = 0;
};
