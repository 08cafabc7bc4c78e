#pragma once
// The contract of the outside face tracker, a class looked up by the name "TrackingImpl".
// A result is a JSON array of rows, each row [name, number]; the landmarks are a JSON array of
// entries whose first two numbers are a point in the pixels of the frame delivered with the
// result. Results arrive on the tracker's own thread, once per processed camera frame.
#include "platform/av/Frame.h"
#include "platform/runtime/Object.h"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>

class QVFaceTrackerImplProtocol : public virtual runtime::Object {
public:
    using ResultCallback = std::function<void(const av::FramePtr& frame, const nlohmann::json& result)>;
    ~QVFaceTrackerImplProtocol() override;

    virtual void setOnResultAvailable(ResultCallback callback) = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    // The landmarks of the result being delivered (asked inside the callback).
    virtual nlohmann::json landmarks() const = 0;

    // Part of the contract; the SDK never calls them.
    virtual void toggleCamera(bool /*front*/) {}
    virtual bool isFrontCamera() const { return true; }
};

// The class side: the class object of "TrackingImpl" implements it.
class QVFaceTrackerImplClass : public virtual runtime::Object {
public:
    ~QVFaceTrackerImplClass() override;
    virtual std::shared_ptr<QVFaceTrackerImplProtocol> createInstance() const = 0;
};

// The name the outside tracker's class is looked up by.
inline constexpr const char* kQVFaceTrackerClassName = "TrackingImpl";
