#pragma once
// The named cache of preprocessed images and their integral images that classifiers read.
//
// Classifiers register the names they need while they are prepared (usually before any image);
// each update(image) then recomputes every registered image and integral in place. The records
// handed out never move for the pool's lifetime, so classifiers keep plain pointers to them; a
// record has no pixels (null data, zero size) until something could be computed for it.
// Buffers are reused across updates and only grow while their format stays the same.
// A pool has no locking: it belongs to one thread at a time.

#include <string>
#include <vector>

struct MinImg;

namespace objed {

class ImagePool {
public:
    static ImagePool* create();
    // Deletes through the virtual destructor and nulls the pointer; null is left alone.
    static void destroy(ImagePool*& pool);

    virtual ~ImagePool();

    // Copies `image` into the base item and recomputes every registered image and integral;
    // 0 or the first negative status (later records keep their previous pixels).
    virtual int update(const MinImg* image) = 0;
    // Registers `name` and its integral, computing whichever is new from the current base image.
    virtual int update(const std::string& name) = 0;
    // The integral image of `name` (registering it and the image on first use); never null.
    virtual MinImg* integral(const std::string& name) = 0;
    // The integral of the squares of `name`'s pixels (32-bit, wrapping: exact differences for
    // rectangles of up to 66051 pixels), registered on first use; never null.
    virtual MinImg* squaredIntegral(const std::string& name) = 0;
    // The image of `name`, registered and computed (with its whole chain) on first use; never null.
    virtual MinImg* image(const std::string& name) = 0;
    // The pool's copy of the last base image; never null.
    virtual MinImg* base() = 0;
    virtual std::vector<std::string> imageNames() const = 0;
    virtual std::vector<std::string> integralNames() const = 0;
};

}  // namespace objed
