/*
 * One image or video of a media event, with its preview kept as Base64 text and decoded only on
 * request.
 */
#pragma once
#include <optional>

#include "sdk/core/datamodel/QVEnumerations.h"
#include "sdk/core/datamodel/QVFile.h"
#include "sdk/core/datamodel/QVImageDecoder.h"

// Only declared, because this class and the event refer to each other; the .cpp file includes the
// full header.
class QVMediaFileEvent;

class QVMediaFile : public QVFile {
public:
    static std::string entityName() { return "QVMediaFile"; }
    static void addMappingMembers(store::EntityMapping& m);

    std::string previewString() const { return stringValue("previewString"); }
    void setPreviewString(const std::string& v) { setValue("previewString", v); }
    // Stored as an integer, so renumbering QVMediaType would change the meaning of stored files.
    QVMediaType mediaType() const { return static_cast<QVMediaType>(integerValue("mediaType")); }
    void setMediaType(QVMediaType v) { setValue("mediaType", static_cast<int>(v)); }
    std::shared_ptr<QVMediaFileEvent> event() const;

    // The image decoded from previewString; none without one or when it does not decode.
    std::optional<QVDecodedImage> preview() const;
};
