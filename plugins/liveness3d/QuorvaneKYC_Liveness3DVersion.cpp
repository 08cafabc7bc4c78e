/*
 * Defines the two version constants; the header's extern declarations give these consts external
 * linkage.
 */
#include "plugins/liveness3d/QuorvaneKYC_Liveness3DVersion.h"

extern "C" {
const double QuorvaneKYC_Liveness3DVersionNumber = 1.0;
const unsigned char QuorvaneKYC_Liveness3DVersionString[] = "@(#)PROGRAM:QuorvaneKYC_Liveness3D  PROJECT:QvxSDK-1\n";
}
