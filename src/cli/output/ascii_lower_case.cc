/*
 * Works on a copy, byte by byte, with a plain range test instead of tolower, so the locale has no
 * influence.
 */
#include "cli/output/ascii_lower_case.h"

#include <algorithm>

namespace qavo::cli {

std::string AsciiLowerCase(std::string_view text) {
  std::string lower(text);
  std::ranges::transform(lower, lower.begin(),
                         [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return lower;
}

}  // namespace qavo::cli
