#pragma once
// The SDK bundle: the folder of the SDK's own resources (images, GIF animations, information
// values), installed beside the library as share/quorvane/sdk.
#include "platform/foundation/Bundle.h"
#include "platform/ui/Image.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

// The SDK bundle's folder: the one set with qv_setQVBundlePath, else share/quorvane/sdk beside the
// folder of the module that holds the SDK (the library, or the program it is linked into).
std::filesystem::path qv_QVBundlePath();
// For hosts that install the bundle elsewhere (none: back to the default).
void qv_setQVBundlePath(std::optional<std::filesystem::path> path);

// The SDK bundle (the folder above), or the main bundle when that folder does not exist.
foundation::Bundle qv_QVBundle();
// The information value of a key in the bundle (the main bundle when none is given); none when
// absent or not text.
std::optional<std::string> qv_string(const std::string& key,
                                     const std::optional<foundation::Bundle>& bundle = std::nullopt);
std::optional<std::string> qv_nsstring(const std::string& key,
                                       const std::optional<foundation::Bundle>& bundle = std::nullopt);

// The image of that name from the SDK bundle ("name@2x.png", "name.png", "name@3x.png" or the
// file name as given); a null image when there is none.
ui::Image qv_imageNamed(const std::string& name);
// The bundle's "name.gif" as an animated image; a null image when the file is missing or no
// frame decodes.
ui::Image qv_gifNamed(const std::string& name);
// Decodes animated GIF data; a null image when it is not a GIF.
ui::Image qv_animatedGIFWithData(std::span<const std::uint8_t> data);
