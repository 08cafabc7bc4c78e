#pragma once
// The device and interface orientations the tracker reads, numbered as the platform numbers them.
// Device: 0 unknown, 1 portrait, 2 portrait upside down, 3 landscape left, 4 landscape right,
// 5 face up, 6 face down. Interface: 0 unknown, 1 portrait, 2 portrait upside down,
// 3 landscape right, 4 landscape left. Both start as portrait; hosts and tests set them.
#include <cstdint>

class TrellidOrientation {
public:
    TrellidOrientation() = delete;

    static std::int64_t deviceOrientation();
    static void setDeviceOrientation(std::int64_t orientation);
    static std::int64_t interfaceOrientation();
    static void setInterfaceOrientation(std::int64_t orientation);
};
