// Test support for the table that `test cluster` prints: its measured
// durations masked, so that the table can be compared as a whole.
//
// Thread-safety: test code; pure functions.
#pragma once

#include <regex>
#include <string>

namespace qavo::test {

// `out` with every duration cell shown as "N.NNs", padded to the cell's
// width, so that the columns stay aligned however long a test took.
inline std::string MaskDurations(const std::string& out) {
  static const std::regex kDuration("[0-9]+\\.[0-9]{2}s +");
  std::string masked;
  std::size_t copied = 0;
  for (auto match = std::sregex_iterator(out.begin(), out.end(), kDuration); match != std::sregex_iterator(); ++match) {
    const std::size_t width = static_cast<std::size_t>(match->length());
    masked.append(out, copied, static_cast<std::size_t>(match->position()) - copied);
    masked.append("N.NNs");
    masked.append(width - 5, ' ');  // the match holds at least one space
    copied = static_cast<std::size_t>(match->position()) + width;
  }
  masked.append(out, copied);
  return masked;
}

}  // namespace qavo::test
