/*
 * Turns JSON text, or the text of a file, into an owned tree and hands out its root as a Node.
 * Both constructors go through Parse, which can be called again to replace the document; nodes
 * taken before that point into the freed tree.
 */
#include "engine/json/Parser.h"

#include <new>
#include <stdexcept>

#include "engine/json/YajlTree.h"
#include "engine/utils/FilePath.h"

namespace nq::yajl {
namespace {
constexpr std::size_t kNameFromTextLength = 35;
constexpr std::size_t kErrorBufferSize = 1024;
}  // namespace

void Parser::TreeDeleter::operator()(yajl_val_s* node) const { yajl_tree_free(node); }

Parser::Parser(const std::string& text, const std::string& name) { Parse(text, name); }

Parser::Parser(const nq::utils::FilePath& path) { Parse(path.GetTextFileContent(), path.String()); }

Parser::~Parser() = default;

void Parser::Parse(const std::string& text, const std::string& name) {
    // Set before parsing, so after a failure GetRoot() gives an absent node that carries the new
    // name.
    name_ = name.empty() ? text.substr(0, kNameFromTextLength) : name;
    root_.reset();
    char error[kErrorBufferSize];
    std::unique_ptr<yajl_val_s, TreeDeleter> root(yajl_tree_parse(text.data(), text.size(), error, sizeof error));
    if (!root) throw std::invalid_argument(name_ + ": " + error);
    try {
        root->path = name_;
    } catch (const std::bad_alloc&) {
        throw std::runtime_error("out of memory when allocating path info in yajl node");
    }
    root_ = std::move(root);
}

Node Parser::GetRoot() const { return Node(root_.get(), name_, nullptr); }

}  // namespace nq::yajl
