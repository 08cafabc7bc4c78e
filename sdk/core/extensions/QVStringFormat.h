#pragma once
// Filling a template that comes from the service.
#include <string>
#include <string_view>
#include <vector>

// Every "%s" becomes "%@"; then each "%@" is filled in order from the arguments. Nothing else in
// the template is interpreted: a "%@" with no argument left and every other "%" sequence stay
// as they stand, so service text can never read past the arguments.
std::string qv_stringWithFormat(std::string_view templateText, const std::vector<std::string>& arguments);
