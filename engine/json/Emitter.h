#pragma once

#include <iosfwd>
#include <string>

struct yajl_gen_t;

namespace nq::yajl {

// Streams JSON tokens to an ostream as they are made. Doubles use '.' whatever the locale.
// A token the generator refuses (invalid UTF-8, a key where a value belongs, NaN or infinity)
// writes nothing and is not reported; balancing opens and closes is the caller's (or a scope's).
class Emitter {
public:
    Emitter(std::ostream& stream, bool beautify, bool flush);
    Emitter(const Emitter&) = delete;
    Emitter& operator=(const Emitter&) = delete;
    // Flushes; does not close objects or arrays still open.
    ~Emitter();

    void MapOpen();
    void MapClose();
    void ArrayOpen();
    void ArrayClose();
    void EmitKey(const std::string& key);
    void EmitString(const std::string& value);
    void EmitLong(long long value);
    void EmitDouble(double value);
    void EmitBoolean(bool value);

    void EmitValueString(const std::string& key, const std::string& value);
    void EmitValueInt(const std::string& key, int value);
    void EmitValueDouble(const std::string& key, double value);
    void EmitValueBoolean(const std::string& key, bool value);

    class MapScope {
    public:
        explicit MapScope(Emitter& emitter);
        ~MapScope();
        MapScope(const MapScope&) = delete;
        MapScope& operator=(const MapScope&) = delete;

    private:
        Emitter& emitter_;
    };

    class ArrayScope {
    public:
        explicit ArrayScope(Emitter& emitter);
        ~ArrayScope();
        ArrayScope(const ArrayScope&) = delete;
        ArrayScope& operator=(const ArrayScope&) = delete;

    private:
        Emitter& emitter_;
    };

private:
    void WriteOut();

    yajl_gen_t* gen_;
    std::ostream& stream_;
    bool flush_;
};

}  // namespace nq::yajl
