// qvkyc-demo: the sample host application; see DemoOptions.cpp for its options.
#include <iostream>

#include "tools/qvkyc-demo/DemoSession.h"

int main(int argc, char** argv) {
    return qvdemo::demoMain(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
