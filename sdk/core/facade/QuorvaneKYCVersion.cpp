/*
 * Defines the version constants; the header's extern declarations give these const objects
 * external linkage.
 */
#include "sdk/core/facade/QuorvaneKYCVersion.h"

extern "C" {
const double QuorvaneKYCVersionNumber = 1.0;
const unsigned char QuorvaneKYCVersionString[] = "@(#)PROGRAM:QuorvaneKYC  PROJECT:QvxSDK-1\n";
}
