// qvkyc-demo: the sample host application; see DemoOptions.cpp for its options.
#include <iostream>

#include <sys/stat.h>

#include "tools/qvkyc-demo/DemoSession.h"

// Sanitizer builds: the font and desktop-session libraries keep buffers until exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\nleak:libdbus\nleak:libglib\n"; }

int main(int argc, char** argv) {
    // Everything the host writes (the ID card and face screenshots, the spoken words, its store)
    // is the applicant's: the user's alone from the moment it exists.
    ::umask(077);
    return qvdemo::demoMain(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
