#pragma once
// A 128-bit universally unique identifier; random ones are version 4.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace foundation {

class Uuid {
public:
    Uuid() = default;  // all zero
    static Uuid random();
    // Accepts the 8-4-4-4-12 hexadecimal form in either case.
    static std::optional<Uuid> parse(std::string_view text);

    // Upper-case 8-4-4-4-12 text, e.g. "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
    std::string string() const;
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

    friend bool operator==(const Uuid&, const Uuid&) = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace foundation
