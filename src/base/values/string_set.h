// StringSet is a set of texts: each member once, in no particular order.
//
// Thread-safety: a plain value; concurrent reads are safe, a change needs
// the caller's own lock.
#pragma once

#include <concepts>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace qavo {

class StringSet {
 public:
  StringSet() = default;

  // A set holding every text of `texts`; duplicates collapse.
  static StringSet FromVector(const std::vector<std::string>& texts);

  // Adds each text; returns the set itself, so calls can be chained.
  template <std::convertible_to<std::string_view>... Texts>
  StringSet& Add(const Texts&... texts) {
    (members_.emplace(std::string_view(texts)), ...);
    return *this;
  }
  // Removes `text` if it is a member.
  void Remove(std::string_view text);
  bool Contains(std::string_view text) const;

  std::size_t size() const { return members_.size(); }

  // Every member once, in no fixed order.
  std::vector<std::string> ToVector() const;
  // Every member once, in ascending byte order.
  std::vector<std::string> ToSortedVector() const;

  friend bool operator==(const StringSet&, const StringSet&) = default;

 private:
  // Lets lookups take a string_view without making a string.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
  };

  std::unordered_set<std::string, TextHash, std::equal_to<>> members_;
};

}  // namespace qavo
