#pragma once
// Interface text of a key for the capture screens: the session's text, else the key itself.
#include <string>

std::string qv_captureText(const std::string& key);
