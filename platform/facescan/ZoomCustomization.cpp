/*
 * Supplies the default feedback gradient and keeps the success message shared by the whole
 * process, which is read and replaced under a mutex and handed out as a copy.
 */
#include "platform/facescan/ZoomCustomization.h"

#include <mutex>

namespace facescan {
namespace {

std::mutex gMessageMutex;
std::optional<std::string> gSuccessMessage;

}  // namespace

std::vector<ui::Color> ZoomFeedbackCustomization::defaultGradientColors() {
    return {ui::Color::rgba(0.25, 0.5, 0.9), ui::Color::rgba(0.15, 0.35, 0.75)};
}

void ZoomCustomization::setOverrideResultScreenSuccessMessage(std::optional<std::string> message) {
    std::lock_guard lock(gMessageMutex);
    gSuccessMessage = std::move(message);
}

std::optional<std::string> ZoomCustomization::overrideResultScreenSuccessMessage() {
    std::lock_guard lock(gMessageMutex);
    return gSuccessMessage;
}

}  // namespace facescan
