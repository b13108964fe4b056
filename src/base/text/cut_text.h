// CutText bounds a text that goes into a message: past its limit it is cut
// and marked with "...", so that a reader sees that more was there.
//
//   CutText("abcdef", 4)  -> "abcd..."
//   CutText("abc", 4)     -> "abc"
//
// Thread-safety: pure function.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qavo {

// `text` when it is at most `max_bytes` long; otherwise its first
// `max_bytes` bytes, less a UTF-8 character that the cut would split,
// followed by "...".
std::string CutText(std::string_view text, std::size_t max_bytes);

}  // namespace qavo
