/*
 * Builds, searches and frees the JSON tree, and converts numbers without regard to the process
 * locale. yajl calls back for each token; scalars go straight to AddValue, while a container waits
 * on the context's stack until it closes and is then added to the one around it. A callback that
 * returns 0 cancels the parse, and the partial trees go away with the context. On success the root
 * is released to the caller, who must pass it to yajl_tree_free.
 */
#include "engine/json/YajlTree.h"

#include <locale.h>
#include <yajl/yajl_parse.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

namespace nq::yajl {

yajl_val_s::~yajl_val_s() {
    if (values.empty()) return;
    // Descendants are moved into this flat list and destroyed one at a time, so the depth of the
    // document costs heap and not call stack.
    std::vector<std::unique_ptr<yajl_val_s>> pending = std::move(values);
    while (!pending.empty()) {
        std::unique_ptr<yajl_val_s> node = std::move(pending.back());
        pending.pop_back();
        for (auto& child : node->values) pending.push_back(std::move(child));
        // The moved-from slots are null pointers. Without this clear, the destructor of this node
        // would find a non-empty list and dereference them.
        node->values.clear();
    }
}

namespace {

// The open containers, each with the key waiting for its next member. Everything the builder
// holds is owned here, so a cancelled or failed parse frees every partial tree with the context.
struct BuildContext {
    struct Frame {
        std::unique_ptr<yajl_val_s> value;
        std::string key;
        // Tells a waiting empty key "" from no key at all, which the text of the key could not.
        bool has_key = false;
    };
    std::vector<Frame> stack;
    std::unique_ptr<yajl_val_s> root;
};

BuildContext& Ctx(void* ctx) { return *static_cast<BuildContext*>(ctx); }

// Places a finished value at the root or in the innermost open container; false refuses it and
// cancels the parse. Nodes live on the heap, so the parent pointers set here stay valid when the
// stack of frames grows or a container moves into its own parent.
bool AddValue(BuildContext& ctx, std::unique_ptr<yajl_val_s> value) {
    if (ctx.stack.empty()) {
        if (ctx.root) return false;
        ctx.root = std::move(value);
        return true;
    }
    BuildContext::Frame& top = ctx.stack.back();
    yajl_val_s* container = top.value.get();
    if (container->type == yajl_t_object) {
        // Keys and string values come through the same callback. In an object, a string that
        // arrives with no key waiting is the key of the next member.
        if (!top.has_key) {
            if (value->type != yajl_t_string) return false;
            top.key = std::move(value->string);
            top.has_key = true;
            return true;
        }
        value->parent = container;
        // Copied before the key is moved out on the next line. Keys and values are pushed in
        // pairs, so index i means the same member in both lists.
        value->path = top.key;
        container->keys.push_back(std::move(top.key));
        container->values.push_back(std::move(value));
        top.key.clear();
        top.has_key = false;
        return true;
    }
    if (container->type == yajl_t_array) {
        value->parent = container;
        // The size before the push is the index of this element: the first gets "0".
        value->path = std::to_string(container->values.size());
        container->values.push_back(std::move(value));
        return true;
    }
    return false;
}

// yajl is C: no exception may cross it, so every callback turns a failure into a cancel.
template <class F>
int Guarded(F&& f) noexcept {
    try {
        return f() ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int OnNull(void* ctx) {
    return Guarded([&] { return AddValue(Ctx(ctx), std::make_unique<yajl_val_s>(yajl_t_null)); });
}

int OnBoolean(void* ctx, int value) {
    return Guarded(
        [&] { return AddValue(Ctx(ctx), std::make_unique<yajl_val_s>(value ? yajl_t_true : yajl_t_false)); });
}

int OnNumber(void* ctx, const char* text, size_t length) {
    return Guarded([&] {
        auto node = std::make_unique<yajl_val_s>(yajl_t_number);
        // yajl's text is not zero-terminated, so it is copied before strtod reads it.
        node->number.r.assign(text, length);
        if (ParseInteger(node->number.r, node->number.i)) node->number.flags |= YAJL_NUMBER_INT_VALID;
        // strtod sets errno on a range error but does not clear it on success, so an old value
        // would spoil the test below. With 1e400 it reports ERANGE, and the node ends up with
        // neither flag.
        errno = 0;
        char* end = nullptr;
        node->number.d = strtod_locale_independent(node->number.r.c_str(), &end);
        if (errno == 0 && end == node->number.r.c_str() + node->number.r.size())
            node->number.flags |= YAJL_NUMBER_DOUBLE_VALID;
        return AddValue(Ctx(ctx), std::move(node));
    });
}

int OnString(void* ctx, const unsigned char* text, size_t length) {
    return Guarded([&] {
        auto node = std::make_unique<yajl_val_s>(yajl_t_string);
        node->string.assign(reinterpret_cast<const char*>(text), length);
        return AddValue(Ctx(ctx), std::move(node));
    });
}

int OnStartContainer(void* ctx, yajl_type type) {
    return Guarded([&] {
        Ctx(ctx).stack.push_back({std::make_unique<yajl_val_s>(type), {}, false});
        return true;
    });
}

int OnStartMap(void* ctx) { return OnStartContainer(ctx, yajl_t_object); }
int OnStartArray(void* ctx) { return OnStartContainer(ctx, yajl_t_array); }

int OnEndContainer(void* ctx) {
    return Guarded([&] {
        BuildContext& c = Ctx(ctx);
        if (c.stack.empty()) return false;
        // Taken out before the pop, which would destroy it. The pop must come before AddValue, or
        // the container would be added to itself.
        std::unique_ptr<yajl_val_s> value = std::move(c.stack.back().value);
        c.stack.pop_back();
        return AddValue(c, std::move(value));
    });
}

// With the raw number callback set, yajl does not use the integer and double ones, so those stay
// null. OnString serves both as string and as map key callback.
const yajl_callbacks kCallbacks = {
    OnNull,     OnBoolean, nullptr,        nullptr,      OnNumber,       OnString,
    OnStartMap, OnString,  OnEndContainer, OnStartArray, OnEndContainer,
};

// Created on first use and kept for the life of the process.
locale_t CLocale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

}  // namespace

yajl_val yajl_tree_parse(const char* input, std::size_t length, char* error_buffer, std::size_t error_buffer_size) {
    if (error_buffer != nullptr && error_buffer_size > 0) std::memset(error_buffer, 0, error_buffer_size);
    auto report = [&](const char* text) {
        if (error_buffer != nullptr && error_buffer_size > 0)
            std::snprintf(error_buffer, error_buffer_size, "%s", text);
    };
    if (input == nullptr) input = "";

    BuildContext ctx;
    yajl_handle handle = yajl_alloc(&kCallbacks, nullptr, &ctx);
    if (handle == nullptr) {
        report("out of memory");
        return nullptr;
    }
    yajl_config(handle, yajl_allow_comments, 1);
    const auto* bytes = reinterpret_cast<const unsigned char*>(input);
    yajl_status status = yajl_parse(handle, bytes, length);
    // Signals the end of input: only now can yajl finish a bare top-level number such as 42, or
    // notice that a container is still open.
    if (status == yajl_status_ok) status = yajl_complete_parse(handle);
    if (status != yajl_status_ok || !ctx.root || !ctx.stack.empty()) {
        // The message belongs to the handle's allocator, so it is copied out and freed before the
        // handle goes.
        unsigned char* text = yajl_get_error(handle, 1, bytes, length);
        report(text != nullptr ? reinterpret_cast<const char*>(text) : "parse error");
        if (text != nullptr) yajl_free_error(handle, text);
        yajl_free(handle);
        return nullptr;
    }
    yajl_free(handle);
    return ctx.root.release();
}

yajl_val yajl_tree_get(yajl_val node, const char** path, yajl_type type) {
    if (node == nullptr || path == nullptr) return nullptr;
    // An empty list skips the loop, so the starting node itself is tested against the type.
    for (; *path != nullptr; ++path) {
        if (node->type != yajl_t_object) return nullptr;
        yajl_val found = nullptr;
        for (std::size_t i = 0; i < node->keys.size(); ++i)
            if (node->keys[i] == *path) {
                found = node->values[i].get();
                break;
            }
        if (found == nullptr) return nullptr;
        node = found;
    }
    if (type != yajl_t_any && node->type != type) return nullptr;
    return node;
}

void yajl_tree_free(yajl_val node) { delete node; }

bool ParseInteger(std::string_view text, long long& value) {
    bool negative = false;
    std::size_t pos = 0;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        pos = 1;
    }
    if (pos == text.size()) return false;
    // Accumulate toward the negative side, which holds LLONG_MIN as well.
    long long acc = 0;
    for (; pos < text.size(); ++pos) {
        const char ch = text[pos];
        if (ch < '0' || ch > '9') return false;
        const int digit = ch - '0';
        // Division truncates toward zero, which makes the bound exact. With acc at
        // -922337203685477580, digit 8 gives that same bound and passes, reaching LLONG_MIN; digit
        // 9 gives -922337203685477579 and is refused before acc can overflow.
        if (acc < (LLONG_MIN + digit) / 10) return false;
        acc = acc * 10 - digit;
    }
    if (!negative) {
        // LLONG_MIN has no positive counterpart, so 9223372036854775808 without a minus is
        // refused.
        if (acc == LLONG_MIN) return false;
        acc = -acc;
    }
    value = acc;
    return true;
}

double strtod_locale_independent(const char* text, char** end) { return strtod_l(text, end, CLocale()); }

int printf_locale_independent(char* buffer, std::size_t size, double value) {
    char local[64];
    const auto result = std::to_chars(local, local + sizeof local, value, std::chars_format::general, 20);
    // Measured before any cut: 0.125 into a buffer of size 4 stores "0.1" and returns 5.
    const auto length = static_cast<std::size_t>(result.ptr - local);
    if (buffer != nullptr && size > 0) {
        const std::size_t n = length < size - 1 ? length : size - 1;
        std::memcpy(buffer, local, n);
        buffer[n] = '\0';
    }
    return static_cast<int>(length);
}

}  // namespace nq::yajl
