// Paths as the server names them in its log and its messages: made absolute
// against the working directory where that can be done.
//
// Thread-safety: a pure function, apart from reading the working directory.
#pragma once

#include <string>
#include <string_view>

namespace qavo {

// `path` made absolute, or `path` as given when the working directory
// cannot be found.
std::string AbsolutePathOr(std::string_view path);

}  // namespace qavo
