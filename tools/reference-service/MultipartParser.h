#pragma once
// A strict multipart/form-data reader for the service's upload endpoint: the boundary from the
// Content-Type, each part's headers (Content-Disposition name and filename, Content-Type) and its
// bytes as they are (binary safe). A body that does not follow the framing is refused with a reason.
#include "tools/reference-service/ReferenceService.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace refservice {

struct MultipartPart {
    HeaderList headers;  // in order, names as sent
    std::string name;
    std::optional<std::string> fileName;
    std::optional<std::string> contentType;
    std::string body;
};

struct MultipartParseResult {
    std::vector<MultipartPart> parts;
    std::string error;  // empty when the body was read in full
    bool ok() const { return error.empty(); }
};

// The boundary of a "multipart/form-data" Content-Type (quoted or not); none for another type, no
// boundary, or one that is not 1 to 70 characters.
std::optional<std::string> multipartBoundary(std::string_view contentType);
MultipartParseResult parseMultipart(std::string_view contentType, std::string_view body);
MultipartParseResult parseMultipartBody(std::string_view boundary, std::string_view body);

}  // namespace refservice
