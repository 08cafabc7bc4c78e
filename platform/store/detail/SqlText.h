// Pieces of SQL text shared by the store's statements and its predicates.
#pragma once

#include <string>

namespace store::detail {

// A table or column name as a quoted SQL identifier.
inline std::string sqlIdent(const std::string& identifier) { return "\"" + identifier + "\""; }

}  // namespace store::detail
