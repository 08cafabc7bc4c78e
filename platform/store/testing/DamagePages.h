#pragma once
// Damages every page but the first of a store file that is open: its journal is first written
// back into the file (so the open store reads the pages from there again), then they are
// overwritten. False when the file could not be damaged so.
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace store::testing {

inline bool damagePagesInUse(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    const bool opened = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
    const bool written =
        opened && sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (!written || ec || size <= 4096) return false;
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(4096);
    f << std::string(size - 4096, '\x5a');
    return static_cast<bool>(f);
}

}  // namespace store::testing
