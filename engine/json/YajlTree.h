#pragma once
// The engine's JSON tree: yajl's callback parser fills nodes that know their parent and their
// place in the document, so errors can name the exact path of a value. The functions carry the
// names of yajl's own tree interface; they live in nq::yajl, apart from the library's symbols.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace nq::yajl {

// yajl's value kinds, same numbers.
enum yajl_type {
    yajl_t_string = 1,
    yajl_t_number = 2,
    yajl_t_object = 3,
    yajl_t_array = 4,
    yajl_t_true = 5,
    yajl_t_false = 6,
    yajl_t_null = 7,
    yajl_t_any = 8,
};

inline constexpr unsigned YAJL_NUMBER_INT_VALID = 0x01;
inline constexpr unsigned YAJL_NUMBER_DOUBLE_VALID = 0x02;

struct yajl_val_s {
    explicit yajl_val_s(yajl_type t) : type(t) {}
    yajl_val_s(const yajl_val_s&) = delete;
    yajl_val_s& operator=(const yajl_val_s&) = delete;
    // Frees the subtree without recursion, so deeply nested documents cannot exhaust the stack.
    ~yajl_val_s();

    yajl_type type;
    yajl_val_s* parent = nullptr;
    // Key of an object member, decimal index of an array element, document name of the root.
    std::string path;

    std::string string;  // yajl_t_string
    struct {
        long long i = 0;
        double d = 0;
        std::string r;  // the number as written
        unsigned flags = 0;
    } number;
    std::vector<std::string> keys;                    // yajl_t_object, in document order
    std::vector<std::unique_ptr<yajl_val_s>> values;  // object members or array elements
};
using yajl_val = yajl_val_s*;

// Parses exactly `length` bytes (a zero byte inside is a parse error, not the end). Comments are
// allowed, nothing else beyond strict JSON. Returns the root, owned by the caller, or null with
// yajl's verbose error text in `error_buffer` (cleared first, cut to its size).
yajl_val yajl_tree_parse(const char* input, std::size_t length, char* error_buffer, std::size_t error_buffer_size);

// Follows a null-terminated list of keys, taking the first member of each name. Null when a step
// meets a non-object or no such key, or when the value found is not of `type` (unless yajl_t_any).
yajl_val yajl_tree_get(yajl_val node, const char** path, yajl_type type);

void yajl_tree_free(yajl_val node);

// A whole-text integer (optional sign, digits only) within the 64-bit range.
bool ParseInteger(std::string_view text, long long& value);

// strtod that reads '.' as the decimal separator whatever the process locale. `end` is set past
// the converted text; errno reports a range error as strtod does.
double strtod_locale_independent(const char* text, char** end);

// "%.20g" with '.' as the decimal separator whatever the process locale; returns the length
// it needed, as snprintf does.
int printf_locale_independent(char* buffer, std::size_t size, double value);

}  // namespace nq::yajl
