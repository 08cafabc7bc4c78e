/*
 * Takes over the engine's settings and carries the session timeout as option text.
 * setSessionTimeout writes through floatText and sessionTimeout reads back through floatValue,
 * neither of which depends on the process's locale. Both need an instance taken in first, as
 * settings() throws without one.
 */
#include "plugins/documenttracker/Implementation/TrellidSessionSettings.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <locale>
#include <sstream>
#include <stdexcept>

TrellidSessionSettings::TrellidSessionSettings(std::unique_ptr<nq::trellid::SessionSettings>* settings) {
    initWithCPPInstance(settings);
}

void TrellidSessionSettings::initWithCPPInstance(std::unique_ptr<nq::trellid::SessionSettings>* settings) {
    // A null `settings` keeps the present instance, while a pointer to an empty unique_ptr leaves
    // the wrapper empty.
    if (settings) settings_ = std::move(*settings);
}

nq::trellid::SessionSettings& TrellidSessionSettings::settings() const {
    if (!settings_) throw std::logic_error("TrellidSessionSettings: no settings");
    return *settings_;
}

void TrellidSessionSettings::setSessionTimeout(float seconds) {
    setValue(floatText(seconds), kTrellidSessionTimeoutOption);
}

float TrellidSessionSettings::sessionTimeout() const {
    return floatValue(getOptionWithName(kTrellidSessionTimeoutOption));
}

std::string TrellidSessionSettings::floatText(float value) {
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 7);
    if (ec != std::errc()) return "0";
    return std::string(buffer, end);
}

float TrellidSessionSettings::floatValue(const std::string& text) {
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    double value = 0;
    in >> value;  // on overflow the stream stores the largest double of that sign
    if (std::isnan(value)) return 0;
    // The range is checked before narrowing, because casting a double beyond float's range is
    // undefined. "1e39" gives infinity and "-1e39" minus infinity.
    if (value > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
    if (value < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}
