#pragma once
// The tracker's console lines: written to standard error only while QV_DEBUG is set.
#include <string>

void trellidLog(const std::string& line);
