/*
 * Has libzip write an archive into a memory source and then reads that source back as a string.
 * The order matters: the extra reference must be taken before the archive is closed or discarded,
 * since both release the archive's own.
 */
#include "engine/utils/testing/ZipBuilder.h"

#include <zip.h>

#include <stdexcept>

namespace nq::testing {

std::string MakeZip(const std::vector<ZipMember>& members) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* archive = out ? zip_open_from_source(out, ZIP_TRUNCATE, &error) : nullptr;
    if (!archive) {
        if (out) zip_source_free(out);
        zip_error_fini(&error);
        throw std::runtime_error("MakeZip: cannot open an archive in memory");
    }
    zip_source_keep(out);
    for (const auto& m : members) {
        // The final 0 leaves the bytes owned by `members`, which must live until zip_close reads
        // them.
        zip_source_t* data = zip_source_buffer(archive, m.content.data(), m.content.size(), 0);
        // With ZIP_FL_OVERWRITE a repeated name replaces the earlier member. Once added, `data`
        // belongs to the archive.
        const zip_int64_t index = data ? zip_file_add(archive, m.name.c_str(), data, ZIP_FL_OVERWRITE) : -1;
        if (index < 0) {
            if (data) zip_source_free(data);
            zip_discard(archive);
            zip_source_free(out);
            zip_error_fini(&error);
            throw std::runtime_error("MakeZip: cannot add " + m.name);
        }
        if (m.stored) zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
    if (zip_close(archive) != 0) {
        // A failed zip_close leaves the archive allocated, so it still has to be discarded.
        zip_discard(archive);
        zip_source_free(out);
        zip_error_fini(&error);
        throw std::runtime_error("MakeZip: cannot write the archive");
    }
    zip_stat_t st;
    zip_source_stat(out, &st);
    std::string bytes(st.size, '\0');
    zip_source_open(out);
    zip_source_read(out, bytes.data(), bytes.size());
    zip_source_close(out);
    zip_source_free(out);
    zip_error_fini(&error);
    return bytes;
}

}  // namespace nq::testing
