#pragma once
// The incoming methods of the socket, one bit each; 0 stands for a name not in the table.
#include <optional>
#include <string>
#include <string_view>

enum QVSocketMethod : unsigned {
    QVSocketMethodUndefined = 0,
    QVSocketMethodLoginInfo = 1,
    QVSocketMethodConnectionEstablished = 2,
    QVSocketMethodUpdateEvents = 4,
    QVSocketMethodVerificationComplete = 8,
};

// The method of a name ("verificationComplete" -> 8); 0 for any other name or none.
QVSocketMethod methodFromString(std::optional<std::string_view> name);
// The name of a method number; none for 0 or a number not in the table.
std::optional<std::string> stringFromMethod(unsigned method);
