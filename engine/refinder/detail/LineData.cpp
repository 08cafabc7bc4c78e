/*
 * Keeps each edge image under one owner: releasing or moving it resets the old descriptor, so the
 * same pixels are not freed twice.
 */
#include "engine/refinder/detail/LineData.h"

#include <utility>

namespace nq::refinder {

LineData::~LineData() { Clean(); }

LineData::LineData(LineData&& other) noexcept
    : lines(std::move(other.lines)), region(other.region), image(std::exchange(other.image, MinImg{})) {}

LineData& LineData::operator=(LineData&& other) noexcept {
    if (this != &other) {
        Clean();
        lines = std::move(other.lines);
        region = other.region;
        image = std::exchange(other.image, MinImg{});
    }
    return *this;
}

void LineData::Clean() {
    if (image.data) FreeMinImage(&image);
    image = MinImg{};
    lines.clear();
}

void LineData::Assign(const nq::rect2<int>& r) {
    Clean();
    region = r;
}

// Because cleaning comes first, img must not be this object's own image and lines must be stored
// afterwards. A failed copy leaves no image attached.
int LineData::AttachImage(const MinImg* img) {
    Clean();
    int status = CloneMinImagePrototype(&image, img);
    if (status == 0) status = CopyMinImage(&image, img);
    if (status < 0 && image.data) {
        FreeMinImage(&image);
        image = MinImg{};
    }
    return status;
}

}  // namespace nq::refinder
