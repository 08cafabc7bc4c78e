/*
 * Writes JSON to a stream piece by piece, using a yajl generator to place commas, colons and
 * indentation. Each emit or open and close call adds its token to the generator, and WriteOut then
 * moves the finished text to the stream. MapScope and ArrayScope pair the opening and closing
 * calls with a C++ block.
 */
#include "engine/json/Emitter.h"

#include <yajl/yajl_gen.h>

#include <cmath>
#include <cstring>
#include <new>
#include <ostream>

#include "engine/json/YajlTree.h"

namespace nq::yajl {

Emitter::Emitter(std::ostream& stream, bool beautify, bool flush)
    : gen_(yajl_gen_alloc(nullptr)), stream_(stream), flush_(flush) {
    if (gen_ == nullptr) throw std::bad_alloc();
    yajl_gen_config(gen_, yajl_gen_beautify, beautify ? 1 : 0);
    yajl_gen_config(gen_, yajl_gen_validate_utf8, 1);
}

Emitter::~Emitter() {
    try {
        // A stream may be set to throw, and an exception leaving a destructor would end the
        // program.
        stream_.flush();
    } catch (...) {
    }
    yajl_gen_free(gen_);
}

void Emitter::WriteOut() {
    const unsigned char* buffer = nullptr;
    size_t length = 0;
    if (yajl_gen_get_buf(gen_, &buffer, &length) == yajl_gen_status_ok && length > 0)
        stream_.write(reinterpret_cast<const char*>(buffer), static_cast<std::streamsize>(length));
    if (flush_) stream_.flush();
    // Clearing empties only the text buffer. The generator keeps its nesting state, so the next
    // token still gets the right comma and indentation.
    yajl_gen_clear(gen_);
}

void Emitter::MapOpen() {
    yajl_gen_map_open(gen_);
    WriteOut();
}

void Emitter::MapClose() {
    yajl_gen_map_close(gen_);
    WriteOut();
}

void Emitter::ArrayOpen() {
    yajl_gen_array_open(gen_);
    WriteOut();
}

void Emitter::ArrayClose() {
    yajl_gen_array_close(gen_);
    WriteOut();
}

// yajl tells a key from a value by its position in the map, so a value has to follow before the
// next key.
void Emitter::EmitKey(const std::string& key) { EmitString(key); }

void Emitter::EmitString(const std::string& value) {
    yajl_gen_string(gen_, reinterpret_cast<const unsigned char*>(value.data()), value.size());
    WriteOut();
}

void Emitter::EmitLong(long long value) {
    yajl_gen_integer(gen_, value);
    WriteOut();
}

void Emitter::EmitDouble(double value) {
    // yajl's own double token prints through the process locale; write the text ourselves.
    if (std::isfinite(value)) {
        char text[64];
        int length = printf_locale_independent(text, sizeof text - 3, value);
        // Text made only of digits and minus signs would read back as an integer, so 3 becomes
        // 3.0, while 2.5 or 1e+20 stays as it is. The 3 bytes held back above leave room for the
        // suffix.
        if (std::strspn(text, "0123456789-") == static_cast<size_t>(length)) {
            std::strcat(text, ".0");
            length += 2;
        }
        yajl_gen_number(gen_, text, static_cast<size_t>(length));
    }
    WriteOut();
}

void Emitter::EmitBoolean(bool value) {
    yajl_gen_bool(gen_, value ? 1 : 0);
    WriteOut();
}

void Emitter::EmitValueString(const std::string& key, const std::string& value) {
    EmitKey(key);
    EmitString(value);
}

void Emitter::EmitValueInt(const std::string& key, int value) {
    EmitKey(key);
    EmitLong(value);
}

void Emitter::EmitValueDouble(const std::string& key, double value) {
    EmitKey(key);
    EmitDouble(value);
}

void Emitter::EmitValueBoolean(const std::string& key, bool value) {
    EmitKey(key);
    EmitBoolean(value);
}

Emitter::MapScope::MapScope(Emitter& emitter) : emitter_(emitter) { emitter_.MapOpen(); }

// Runs also when an exception leaves the block, so the map is closed, and nested scopes close from
// the inside out.
Emitter::MapScope::~MapScope() {
    try {
        emitter_.MapClose();
    } catch (...) {
    }
}

Emitter::ArrayScope::ArrayScope(Emitter& emitter) : emitter_(emitter) { emitter_.ArrayOpen(); }

Emitter::ArrayScope::~ArrayScope() {
    try {
        emitter_.ArrayClose();
    } catch (...) {
    }
}

}  // namespace nq::yajl
