#pragma once
// Names of image-pool images: a base name computed from the pool's base image, or a chain
// "src|op" whose operation (after the last '|') applies to the image registered as src.

#include <string>
#include <string_view>

namespace objed {

enum class PoolOperation { Unknown, Gray, Saturation, Channel, Gradient, Canny, RawCanny, Filter, NoSalt, Hog };

struct PoolOperationKind {
    PoolOperation operation = PoolOperation::Unknown;
    int n = 0;  // the number after the prefix (0 when there is none)
};

// Recognises an operation by its prefix, in table order ("grayscale" is "gray", "noSalt2" is
// "noSalt"); the number is read as strtol would (leading blanks, one sign), saturating.
PoolOperationKind parsePoolOperation(std::string_view operation);

struct PoolNameParts {
    std::string source;     // empty for a base name
    std::string operation;  // the whole name for a base name
    bool chained = false;   // source and operation both non-empty
};

// Splits at the last '|'.
PoolNameParts splitPoolName(const std::string& name);

// Channels of the image that `name` yields once a base image is there: 1, or 8 for "hog0".
// 0 for a name that can never be computed (an unknown operation anywhere in the chain, an empty
// operation, canny N outside 0..2, gradient N outside 0..4, hog N other than 0).
int poolImageChannels(const std::string& name);

}  // namespace objed
