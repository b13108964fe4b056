/*
 * Linear searches and copies over lists, with a hash set to find repeats in one pass.
 */
#include "base/values/list_helpers.h"

#include <algorithm>
#include <iterator>
#include <unordered_set>

namespace qavo {

bool Contains(const std::vector<std::string>& list, std::string_view text) {
  return std::ranges::find(list, text) != list.end();
}

bool Contains(const std::vector<std::uint32_t>& list, std::uint32_t number) {
  return std::ranges::find(list, number) != list.end();
}

std::optional<std::string> ContainsDuplicate(const std::vector<std::string>& list) {
  // Views into the list's own strings, which outlive this set.
  std::unordered_set<std::string_view> seen;
  for (const std::string& text : list) {
    // An insert that adds nothing marks a repeat: for a, b, b, a the third element is returned.
    if (!seen.insert(text).second) return text;
  }
  return std::nullopt;
}

std::vector<std::string> Remove(const std::vector<std::string>& list, std::string_view text) {
  std::vector<std::string> kept;
  std::ranges::copy_if(list, std::back_inserter(kept), [&](const std::string& element) { return element != text; });
  return kept;
}

}  // namespace qavo
