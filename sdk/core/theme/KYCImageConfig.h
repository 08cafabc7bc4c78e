#pragma once
// The image provider of the SDK's screens. A host that wants its own images subclasses it and
// overrides imageForName.
#include "platform/ui/Image.h"

#include <string>

class KYCImageConfig {
public:
    virtual ~KYCImageConfig() = default;
    // The image of that name from the SDK bundle; a null image for none.
    virtual ui::Image imageForName(const std::string& name) const;
};
