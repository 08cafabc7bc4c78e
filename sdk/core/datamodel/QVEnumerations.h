#pragma once
// Small integer enumerations kept in the stored entities and their JSON tables.
#include <cstdint>

enum QVDeliveryStatus : int {
    QVDeliveryStatusSending = 1,
    QVDeliveryStatusRead = 8,
};

enum QVMessageStyle : std::int32_t {
    QVMessageStyleNormal = 0,
    QVMessageStyleDeclined = 1,
    QVMessageStyleAccepted = 2,
};

enum QVStepOrientation : std::int32_t {
    QVStepOrientationPortrait = 0,
    QVStepOrientationLandscape = 1,
};

enum QVMediaType : std::int32_t {
    QVMediaTypeImage = 0,
    QVMediaTypeVideo = 1,
};

// The key of an enumeration table whose value stands for every string not in the table.
inline constexpr const char* kEnumDefaultKey = "kEnumDefaultKey";
