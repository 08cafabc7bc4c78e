#pragma once
// One result of the outside face tracker as the selfie screen reads it. Made once on the
// tracker's thread and then only copied.
#include "platform/ui/Geometry.h"

#include <vector>

struct QVRLFaceTrackerValue {
    bool tracked = false;
    double w = 0;  // head-pose quaternion
    double y = 0;
    double x = 0;
    double z = 0;
    double confidence = 0;                         // "validationScore"; 0 when the result has none
    std::vector<ui::Point> landmarksPointPreview;  // in the preview layer's coordinates
};
