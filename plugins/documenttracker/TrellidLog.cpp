/*
 * Looks up QV_DEBUG on each call; any value, even 0, turns output on.
 */
#include "plugins/documenttracker/TrellidLog.h"

#include <cstdio>
#include <cstdlib>

void trellidLog(const std::string& line) {
    if (!std::getenv("QV_DEBUG")) return;
    std::fprintf(stderr, "[QuorvaneKYC_DocumentTracker] %s\n", line.c_str());
}
