#pragma once
// The sample host's whole run: sets the SDK up through the facade, connects, follows the chat
// through the event list manager without a screen, answers the questions by its script and
// ends with the verification result. The calling thread becomes the main thread and its loop
// drains the main queue in real time.
#include <iosfwd>
#include <string>
#include <vector>

#include "tools/qvkyc-demo/DemoOptions.h"

namespace qvdemo {

enum ExitStatus : int { kExitCompleted = 0, kExitFailed = 1, kExitUsage = 2 };

// Runs one verification; answers the exit status (completed or failed).
int runDemo(const DemoOptions& options, std::ostream& out, std::ostream& err);
// Parses the arguments after the program name and runs; a usage error goes to `err` (status 2).
int demoMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace qvdemo
