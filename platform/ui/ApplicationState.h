#pragma once
// The application's lifecycle as notifications on foundation::NotificationCenter::defaultCenter(),
// posted on the main thread. In a Qt host the window system's application state drives it
// (ensureGuiApplication() connects it); a host with a loop of its own calls setApplicationState().
namespace ui {

// Posted when the application becomes the active one (a dropped connection reconnects, an
// interrupted selfie recording starts over).
inline constexpr const char* kApplicationDidBecomeActiveNotification = "UIApplicationDidBecomeActiveNotification";
// Posted when the active application stops being active (a running face scan ends).
inline constexpr const char* kApplicationWillResignActiveNotification = "UIApplicationWillResignActiveNotification";
// Posted by postMemoryWarning() (the window system has no such signal).
inline constexpr const char* kApplicationDidReceiveMemoryWarningNotification =
    "UIApplicationDidReceiveMemoryWarningNotification";

enum class ApplicationState { Active, Inactive, Background };

// Active until told otherwise, as an application that has just started.
ApplicationState applicationState();
// Records the state and posts what its change means: leaving Active posts the resign-active
// notification, entering Active the become-active one; the same state again posts nothing.
void setApplicationState(ApplicationState state);
void postMemoryWarning();

}  // namespace ui
