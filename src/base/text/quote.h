// Quote writes a text the way the system shows an identifier or a message
// inside another message: in double quotes, with quotes, backslashes and
// control characters escaped, printable characters as they are, other
// characters as \uHHHH or \UHHHHHHHH and bytes that are not valid UTF-8 as
// \xHH (Go's %q).
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace qavo {

std::string Quote(std::string_view text);

}  // namespace qavo
