#pragma once

#include <memory>
#include <string>

#include "engine/json/Node.h"

namespace nq::utils {
class FilePath;
}

namespace nq::yajl {

// Owns one parsed JSON document and its name, which leads every error path.
class Parser {
public:
    // An empty name names the document by the first 35 characters of the text.
    Parser(const std::string& text, const std::string& name);
    // Reads the file's text through its loader (whose errors pass through); the path text
    // names the document.
    explicit Parser(const nq::utils::FilePath& path);
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;
    ~Parser();

    // Parses the whole text (any earlier tree is freed first). Malformed JSON throws
    // std::invalid_argument "<name>: <yajl's message>".
    void Parse(const std::string& text, const std::string& name);

    Node GetRoot() const;
    const std::string& Name() const { return name_; }

private:
    struct TreeDeleter {
        void operator()(yajl_val_s* node) const;
    };
    std::unique_ptr<yajl_val_s, TreeDeleter> root_;
    std::string name_;
};

}  // namespace nq::yajl
