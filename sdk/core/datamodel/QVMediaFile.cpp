/*
 * Extends the file mapping with the preview text and media type, and decodes the preview anew on
 * each call.
 */
#include "sdk/core/datamodel/QVMediaFile.h"

#include "sdk/core/datamodel/QVAttributeMapping.h"
#include "sdk/core/datamodel/QVMediaFileEvent.h"

void QVMediaFile::addMappingMembers(store::EntityMapping& m) {
    QVFile::addMappingMembers(m);
    m.addAttribute("preview", "previewString");
    // A "type" outside the table, a number for instance, becomes an image through kEnumDefaultKey.
    qv_attr::enumDictionary(
        m, "type", "mediaType",
        {{"IMAGE", QVMediaTypeImage}, {"VIDEO", QVMediaTypeVideo}, {kEnumDefaultKey, QVMediaTypeImage}});
}

std::shared_ptr<QVMediaFileEvent> QVMediaFile::event() const { return qv_cast<QVMediaFileEvent>(toOne("event")); }

std::optional<QVDecodedImage> QVMediaFile::preview() const {
    auto text = optionalString("previewString");
    if (!text) return std::nullopt;
    return qv_decodeBase64Image(*text);
}
