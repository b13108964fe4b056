/*
 * Copies texts in and out of a hash set, whose iteration order is unspecified; sorting happens on
 * the copy.
 */
#include "base/values/string_set.h"

#include <algorithm>

namespace qavo {

StringSet StringSet::FromVector(const std::vector<std::string>& texts) {
  StringSet set;
  set.members_.insert(texts.begin(), texts.end());
  return set;
}

void StringSet::Remove(std::string_view text) {
  // Erases by iterator, so no string is built from the view; a text that is not a member changes
  // nothing.
  if (const auto it = members_.find(text); it != members_.end()) members_.erase(it);
}

bool StringSet::Contains(std::string_view text) const { return members_.contains(text); }

std::vector<std::string> StringSet::ToVector() const { return {members_.begin(), members_.end()}; }

std::vector<std::string> StringSet::ToSortedVector() const {
  std::vector<std::string> members = ToVector();
  std::ranges::sort(members);
  return members;
}

}  // namespace qavo
