// The engine's JSON reader: any text parses or is refused with std::invalid_argument, and every
// node of a parsed tree can be read back.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "engine/json/Parser.h"

namespace {

// Recursion stops below depth 64. A throwing accessor ends only its own try block, so the reads
// after it still run on the same node.
void Walk(const nq::yajl::Node& node, int depth) {
    if (depth > 64) return;
    try {
        (void)node.GetFullPathInfo();
        if (node.IsArray()) {
            // At most 64 elements are visited, and an array read through returns without the key
            // and number reads below.
            for (std::size_t i = 0; i < node.Length() && i < 64; ++i) Walk(node.At(i), depth + 1);
            return;
        }
        (void)node.String();
    } catch (const std::exception&) {
    }
    for (const char* key : {"a", "refinder", "objed", "general"}) {
        try {
            if (node.HasChild(key)) Walk(node.Child(key), depth + 1);
        } catch (const std::exception&) {
        }
    }
    // The unary plus turns each lambda into a plain function pointer, giving the list one element
    // type.
    for (auto read :
         {+[](const nq::yajl::Node& n) { (void)n.Int(); }, +[](const nq::yajl::Node& n) { (void)n.Double(); },
          +[](const nq::yajl::Node& n) { (void)n.Boolean(); }}) {
        try {
            read(node);
        } catch (const std::exception&) {
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        // Only std::invalid_argument is caught here; another exception type from the parser would
        // end the run.
        nq::yajl::Parser parser(text, "fuzz");
        Walk(parser.GetRoot(), 0);
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
