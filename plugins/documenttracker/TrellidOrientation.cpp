/*
 * Keeps each orientation in its own process-wide atomic, so threads read and set them without a
 * lock. The two are independent: a reader of both may see one changed before the other.
 */
#include "plugins/documenttracker/TrellidOrientation.h"

#include <atomic>

namespace {

std::atomic<std::int64_t> gDevice{1};
std::atomic<std::int64_t> gInterface{1};

}  // namespace

std::int64_t TrellidOrientation::deviceOrientation() { return gDevice.load(); }
void TrellidOrientation::setDeviceOrientation(std::int64_t orientation) { gDevice.store(orientation); }
std::int64_t TrellidOrientation::interfaceOrientation() { return gInterface.load(); }
void TrellidOrientation::setInterfaceOrientation(std::int64_t orientation) { gInterface.store(orientation); }
