#pragma once
// The tracker's working class: keeps the host's document masks as the engine's enabled types,
// feeds camera frames to the video pipeline while recognition runs, forwards outlines to the
// overlay and calls the host's handler with true on a terminal result. Make it with create().
#include "platform/av/VideoDataOutput.h"
#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"
#include "plugins/documenttracker/Core/trellidVideoProcessingEngineDelegate.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace av {
class CaptureSession;
}
namespace foundation {
class Error;
}
namespace ui {
class Image;
class View;
}  // namespace ui
class TrellidRecognitionCore;
class TrellidSubviews;
class trellidVideoProcessingEngine;

class TrellidReader : public trellidVideoProcessingEngineDelegate,
                      public av::VideoDataOutputDelegate,
                      public std::enable_shared_from_this<TrellidReader> {
public:
    // A reader over `core`, or over the plug-in bundle's engine (TrellidException when it cannot
    // be built).
    static std::shared_ptr<TrellidReader> create(std::shared_ptr<TrellidRecognitionCore> core = {});
    // A process-wide reader of its own.
    static std::shared_ptr<TrellidReader> sharedInstance();
    ~TrellidReader() override;
    TrellidReader(const TrellidReader&) = delete;
    TrellidReader& operator=(const TrellidReader&) = delete;

    // Kind tag: the class name, also the domain of the cancel error.
    virtual std::string className() const { return "TrellidReader"; }

    void setupForSession(const std::shared_ptr<av::CaptureSession>& session, const std::shared_ptr<ui::View>& view,
                         std::function<void(bool)> handler);
    void configureEngine();
    void configureWithSession(const std::shared_ptr<av::CaptureSession>& session);
    // On the main thread, waiting for it when called elsewhere.
    void configureWithView(const std::shared_ptr<ui::View>& view);
    // 1920 x 1080, else 3840 x 2160, else 1280 x 720: the first preset the session can take.
    static ui::Size videoSize(const av::CaptureSession& session);
    static ui::Size videoSize(bool canTake1920x1080, bool canTake3840x2160);
    // Named after the host application: its bundle identifier followed by ".video-queue".
    static std::string videoQueueLabel();

    float sessionTimeout() const;
    void setSessionTimeout(float seconds);
    void updateSessionTimeout();

    std::vector<std::string> trellidMasks() const;
    void setTrellidMasks(const std::vector<std::string>& masks);
    void updateTrellidMasks();
    // The supported type names that the masks (case-insensitive, unanchored regular expressions)
    // find, in group order, each once; ["*"] when non-empty masks find none. A mask that does not
    // compile ends the matching there.
    std::vector<std::string> validDocumentsIdFromList(const std::vector<std::string>& masks) const;
    bool canRecognizeAnyDocument() const;

    void startRecognition();
    void stopRecognition();
    bool recognition() const;

    // The frame callback, on the frame queue.
    void captureOutput(const TrellidSampleBuffer& buffer);
    void captureOutputDidOutputFrame(av::VideoDataOutput& output, const av::FramePtr& frame,
                                     const av::CaptureConnection& connection) override;
    // The outputs this reader added to capture sessions (one per accepting session).
    std::vector<std::shared_ptr<av::VideoDataOutput>> videoOutputs() const;
    // The stored region, turned the way the device is held, origin (0, 0); stored again.
    ui::Rect currentRoi();
    ui::Rect roi() const;
    void setRoi(const ui::Rect& roi);

    ui::Image imageFromSampleBuffer(const TrellidSampleBuffer& buffer) const;
    void didEndRecognition(const std::optional<foundation::Error>& error);
    void trellidviewControllerDidCancel();

    ui::Color colorQuadrangle() const;
    void setColorQuadrangle(std::optional<ui::Color> color);

    const std::shared_ptr<trellidVideoProcessingEngine>& engine() const { return engine_; }
    const std::shared_ptr<TrellidSubviews>& trellidSubviews() const { return trellidSubviews_; }

    // Pipeline callbacks.
    void trellidVideoProcessingEngineDidRecognizeResult(const TrellidRecognitionResult& result,
                                                        const TrellidSampleBuffer& buffer) override;
    void trellidVideoProcessingEngineDidMatchResult(const std::vector<TrellidMatchResult>& results) override;
    void trellidVideoProcessingEngineDidSegmentResult(const std::vector<TrellidSegmentationResult>& results) override;
    void trellidVideoProcessingEngineDidReceiveFeedback(const TrellidProcessingFeedback& feedback) override;
    void trellidVideoProcessingEngineDidCancel() override;

protected:
    explicit TrellidReader(std::shared_ptr<TrellidRecognitionCore> core);
    // The second step of creation, once the reader is owned by a shared pointer.
    void init();

private:
    std::shared_ptr<trellidVideoProcessingEngine> defaultCreateEngine();
    ui::Rect turnedRoi(const ui::Rect& stored) const;

    mutable std::recursive_mutex lock_;  // masks, start and stop
    bool recognition_ = false;
    float sessionTimeout_ = 0;
    std::vector<std::string> trellidMasks_;
    mutable std::mutex handlerMutex_;
    std::function<void(bool)> didEndRecognitionHandler_;
    std::shared_ptr<TrellidRecognitionCore> core_;
    std::shared_ptr<trellidVideoProcessingEngine> engine_;
    std::shared_ptr<TrellidSubviews> trellidSubviews_;
    mutable std::mutex roiMutex_;
    ui::Rect roi_;
    mutable std::mutex outputsMutex_;
    std::vector<std::shared_ptr<av::VideoDataOutput>> outputs_;
};
