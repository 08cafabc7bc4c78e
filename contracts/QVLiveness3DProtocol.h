#pragma once
// Contract of the liveness screen class "QVLiveness3DVC". The capture flow offers the screen only
// when the class "QVLiveness3DDummy" exists (the liveness plug-in is loaded), the class object
// implements QVLiveness3DProtocolClass and canProcess() answers true.
#include "platform/runtime/Object.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ui {
class Image;
class ViewController;
}  // namespace ui

class QVLiveness3DDelegate;
class QVLiveness3DThemeProtocol;
class QVMediaAttachment;

inline constexpr const char* kQVLiveness3DVCClassName = "QVLiveness3DVC";
inline constexpr const char* kQVLiveness3DDummyClassName = "QVLiveness3DDummy";

class QVLiveness3DProtocol : public virtual runtime::Object {
public:
    using TextHandler = std::function<std::optional<std::string>(const std::string& key, const std::string& locale)>;
    using ImageHandler = std::function<ui::Image(const std::string& name)>;  // a null image for none
    // Receives a completion: true submits the face map again, false ends the check as failed.
    using UnauthorizedHandler = std::function<void(std::function<void(bool)> completion)>;

    ~QVLiveness3DProtocol() override;

    // The screen as a view controller (full-screen presentation), for pushing and presenting.
    virtual std::shared_ptr<ui::ViewController> viewController() = 0;
    virtual void setLocale(const std::string& locale) = 0;
    // Empty for the default look.
    virtual void setTheme(std::shared_ptr<QVLiveness3DThemeProtocol> theme) = 0;
    virtual void setTextHandler(TextHandler handler) = 0;
    virtual void setImageHandler(ImageHandler handler) = 0;
    virtual void setUnauthorizedHandler(UnauthorizedHandler handler) = 0;
    // The sample photos handed to the delegate, or none before that.
    virtual std::optional<std::vector<std::shared_ptr<QVMediaAttachment>>> samplePhotos() const = 0;
};

// Class side of "QVLiveness3DVC".
class QVLiveness3DProtocolClass : public virtual runtime::Object {
public:
    ~QVLiveness3DProtocolClass() override;
    // True when the liveness plug-in's adaptor exists and hands out the face-scan SDK object.
    virtual bool canProcess() = 0;
    // A new liveness screen that keeps `delegate` weakly.
    virtual std::shared_ptr<QVLiveness3DProtocol> controllerWithDelegate(
        std::weak_ptr<QVLiveness3DDelegate> delegate) = 0;
};

// The entry for owners (the capture flow's video step): a new liveness screen keeping `delegate`
// weakly when the check can run here, that is when the plug-in's marker class
// "QVLiveness3DDummy" exists, "QVLiveness3DVC" implements QVLiveness3DProtocolClass and its
// canProcess() answers true; none otherwise (the owner then uses the plain selfie video). The
// owner still checks its remote settings (liveness3dDisabled), sets the locale, theme, handlers
// and pushes viewController().
std::shared_ptr<QVLiveness3DProtocol> qv_makeLiveness3DScreen(std::weak_ptr<QVLiveness3DDelegate> delegate);
