// Paths joined the way messages name them: elements joined by "/" and
// made lexically shortest, without touching the file system.
//
// Thread-safety: pure functions.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace qavo {

// The path of the elements joined by "/" with empty elements left out, then
// made lexically shortest: repeated slashes, "." elements and ".." elements
// that follow a name are removed ("" when every element is empty).
std::string JoinPath(std::initializer_list<std::string_view> elements);

}  // namespace qavo
