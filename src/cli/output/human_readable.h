// Readable texts for the tools' listings: a duration in days, hours,
// minutes and seconds ("1d 1h 0m 0s", "1m 30s", "0s"), every unit below
// the leading one written even when zero; and the keys of a map in
// ascending byte order.
//
// Thread-safety: pure functions.
#pragma once

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace qavo::cli {

// Whole seconds count; the fraction is dropped.
std::string HumanReadable(std::chrono::nanoseconds duration);

// The keys of `map` (whose keys are texts) in ascending byte order.
template <typename Map>
std::vector<std::string> Sort(const Map& map) {
  std::vector<std::string> keys;
  keys.reserve(map.size());
  for (const auto& [key, value] : map) keys.emplace_back(key);
  std::ranges::sort(keys);
  return keys;
}

}  // namespace qavo::cli
