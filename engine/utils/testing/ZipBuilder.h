#pragma once
// Builds ZIP archives in memory for tests and fuzz seeds.
#include <string>
#include <vector>

namespace nq::testing {

struct ZipMember {
    std::string name;  // a name ending in '/' is a folder entry
    std::string content;
    bool stored = false;  // no compression, so sizes can be patched without touching the data
};

// The bytes of an archive holding `members` in order; std::runtime_error when libzip refuses one.
std::string MakeZip(const std::vector<ZipMember>& members);

}  // namespace nq::testing
