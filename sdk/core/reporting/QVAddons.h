#pragma once
// The device description of error reports and the liveness flow (class operations of the
// device, as free functions). On Linux the machine is what uname reports: a PC is never taken
// for a simulator or a phone, while SIMULATOR_MODEL_IDENTIFIER still names a model for runs
// that stand in for one.
#include <optional>
#include <string>
#include <string_view>

// The hardware machine name (uname's machine field), e.g. "x86_64", "aarch64", "iPhone10,3".
std::string qv_modelIdentifier();
// The model's marketing name: "Simulator (<name>)" when SIMULATOR_MODEL_IDENTIFIER holds a
// non-empty value (its table name, or the value itself); else the table name of a phone or tablet
// identifier; else the identifier itself (a PC's machine name stays as it is).
std::string qv_modelName();
// The same for given values (SIMULATOR_MODEL_IDENTIFIER's value or none).
std::string qv_modelNameFor(std::string_view identifier, const std::optional<std::string>& simulatorModelIdentifier);
// The model table's name of an identifier; none when it is not in the table.
std::optional<std::string> qv_modelTableName(std::string_view identifier);
// The system's name and version (uname's sysname and release, "iPhone OS" written "iOS").
std::string qv_systemName();
std::string qv_systemVersion();
// "<name> <version>", e.g. "Linux 6.1.0-18-amd64".
std::string qv_systemDescription();
// Always false on Linux: "x86_64" and "i386" name a PC here, not a simulator.
bool qv_isSimulator();
// The device's identifier for this SDK's vendor as UUID text: made once and kept in the data
// folder (file kQVDeviceIdentifierFile, mode 0600), so it stays the same across launches.
inline constexpr const char* kQVDeviceIdentifierFile = "device-identifier";
std::string qv_identifierForVendor();
