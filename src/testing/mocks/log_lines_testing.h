// Test helper: the records a LoggerImpl wrote, each line checked for its
// time stamp and given back without it, as {"sv":...}.
//
// Thread-safety: pure functions.
#pragma once

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/text/unicode_class.h"

namespace qavo::test {

// Whether `stamp` has the form 2026-01-05T09:15:02.041200Z.
inline bool IsLogTimestamp(std::string_view stamp) {
  constexpr std::string_view kForm = "dddd-dd-ddTdd:dd:dd.ddddddZ";
  if (stamp.size() != kForm.size()) return false;
  for (std::size_t i = 0; i < kForm.size(); ++i) {
    const bool fits = kForm[i] == 'd' ? IsAsciiDigit(stamp[i]) : stamp[i] == kForm[i];
    if (!fits) return false;
  }
  return true;
}

inline std::vector<std::string> LogRecordsWithoutTime(const std::string& output) {
  constexpr std::string_view kStart = R"({"t":")";
  constexpr std::size_t kStampSize = 27;
  EXPECT_TRUE(output.empty() || output.back() == '\n') << output;
  std::vector<std::string> records;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    const std::string_view view(line);
    const std::size_t rest = kStart.size() + kStampSize + 2;
    if (view.starts_with(kStart) && view.size() > rest && IsLogTimestamp(view.substr(kStart.size(), kStampSize)) &&
        view.substr(kStart.size() + kStampSize, 2) == "\",") {
      records.push_back("{" + line.substr(rest));
    } else {
      ADD_FAILURE() << "malformed line: " << line;
    }
  }
  return records;
}

}  // namespace qavo::test
