#pragma once
// Debug console lines. QVLog is switched by QV_DEBUG, QVLogUI by QV_DEBUG_UI: each switch starts
// from the environment (present, with any value, means on) and is then an atomic flag that
// qv_setDebugLogging()/qv_setDebugUILogging() change, so no thread ever writes the environment.
// While a switch is off nothing is formatted.
//
// Formats take "%@" (and the printf conversions %s %d %i %u %ld %lu %lld %f ...) as "the next
// argument, described": strings as they are, numbers in decimal, optionals and pointers as the
// value or "(null)", objects through description(), string() or dump(), else operator<<.
#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

bool qv_isDebugLogging();
void qv_setDebugLogging(bool on);
bool qv_isDebugUILogging();
void qv_setDebugUILogging(bool on);
// Reads QV_DEBUG and QV_DEBUG_UI again (for tests that change the environment before use).
void qv_reloadLogSwitches();

namespace qv_log_detail {

template <class T>
std::string describe(const T& value);

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsPointer : std::false_type {};
template <class T>
struct IsPointer<std::shared_ptr<T>> : std::true_type {};
template <class T>
struct IsPointer<std::unique_ptr<T>> : std::true_type {};

template <class T>
std::string describe(const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        return value ? "1" : "0";
    } else if constexpr (std::is_same_v<T, char>) {
        return std::string(1, value);
    } else if constexpr (std::is_integral_v<T>) {
        return std::to_string(value);
    } else if constexpr (std::is_floating_point_v<T>) {
        std::ostringstream out;
        out << value;
        return out.str();
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
        return std::string(value);
    } else if constexpr (std::is_array_v<T> && std::is_same_v<std::remove_cv_t<std::remove_extent_t<T>>, char>) {
        return std::string(value);
    } else if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*>) {
        return value ? std::string(value) : std::string("(null)");
    } else if constexpr (IsOptional<T>::value || IsPointer<T>::value) {
        return value ? describe(*value) : std::string("(null)");
    } else if constexpr (requires {
                             { value.description() } -> std::convertible_to<std::string>;
                         }) {
        return value.description();
    } else if constexpr (requires {
                             { value.dump() } -> std::convertible_to<std::string>;
                         }) {
        return value.dump();
    } else if constexpr (requires {
                             { value.string() } -> std::convertible_to<std::string>;
                         }) {
        return value.string();
    } else if constexpr (requires(std::ostream & o) { o << value; }) {
        std::ostringstream out;
        out << value;
        return out.str();
    } else {
        return "<object>";
    }
}

// Fills conversions in order from the described arguments; a conversion without an argument
// left, or one that is not a conversion, stays as it stands; "%%" is a percent sign.
std::string format(std::string_view format, const std::vector<std::string>& arguments);
// Writes one line: time, process name and ids, the message.
void write(std::string_view message);

}  // namespace qv_log_detail

// The same formatting as the console functions, always applied (for report messages).
template <class... Args>
std::string qv_format(std::string_view format, const Args&... args) {
    return qv_log_detail::format(format, {qv_log_detail::describe(args)...});
}

template <class... Args>
void QVLog(std::string_view format, const Args&... args) {
    if (!qv_isDebugLogging()) return;
    qv_log_detail::write(qv_log_detail::format(format, {qv_log_detail::describe(args)...}));
}

template <class... Args>
void QVLogUI(std::string_view format, const Args&... args) {
    if (!qv_isDebugUILogging()) return;
    qv_log_detail::write(qv_log_detail::format(format, {qv_log_detail::describe(args)...}));
}
