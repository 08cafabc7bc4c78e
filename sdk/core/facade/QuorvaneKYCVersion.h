#pragma once
// Version of the main library.
extern "C" {
extern const double QuorvaneKYCVersionNumber;
extern const unsigned char QuorvaneKYCVersionString[];
}
