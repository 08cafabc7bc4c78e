#pragma once
// Version of the liveness plug-in.
extern "C" {
extern const double QuorvaneKYC_Liveness3DVersionNumber;
extern const unsigned char QuorvaneKYC_Liveness3DVersionString[];
}
