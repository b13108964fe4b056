// Lower case as the tools compare and show names: the ASCII capitals A to Z
// become a to z, every other byte (UTF-8 sequences included) stays as it is.
//
// Thread-safety: a pure function.
#pragma once

#include <string>
#include <string_view>

namespace qavo::cli {

std::string AsciiLowerCase(std::string_view text);

}  // namespace qavo::cli
