// ValueText is a value's default text (Go's %v): numbers in decimal,
// floating-point numbers in their shortest exact form, booleans as true or
// false, an error as its message, a null as <nil>, a list as its elements
// separated by blanks in square brackets ("[a b]") and a map as the word map
// and its key:value entries in key order in square brackets ("map[a:1 b:2]").
// Lists and maps nest. HexText is the %x text of bytes.
//
// Thread-safety: pure functions.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <functional>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/error/error.h"
#include "base/error/status_error.h"

namespace qavo {

namespace value_text_detail {

template <typename T>
concept TextLike = std::convertible_to<const T&, std::string_view>;

template <typename T>
concept KeyValue = requires(const T& entry) {
  entry.first;
  entry.second;
};

// A map is a range of key/value entries that names its key and value types
// (the standard maps, protobuf maps); any other range is a list.
template <typename R>
concept Map = std::ranges::input_range<const R> && requires {
  typename R::key_type;
  typename R::mapped_type;
} && KeyValue<std::ranges::range_value_t<const R>>;

template <typename R>
concept List = std::ranges::input_range<const R> && !TextLike<R> && !Map<R>;

}  // namespace value_text_detail

inline std::string ValueText(std::string_view text) { return std::string(text); }
inline std::string ValueText(const char* text) { return std::string(text); }
inline std::string ValueText(const std::string& text) { return text; }
inline std::string ValueText(bool value) { return value ? "true" : "false"; }
inline std::string ValueText(std::nullptr_t) { return "<nil>"; }
inline std::string ValueText(const Error& err) { return StatusErrorText(err); }
std::string ValueText(double value);
std::string ValueText(float value);

template <std::integral T>
  requires(!std::same_as<T, bool>)
std::string ValueText(T value) {
  return fmt::format("{}", value);
}

template <typename T>
std::string ValueText(const std::optional<T>& value);
template <value_text_detail::List R>
std::string ValueText(const R& list);
template <value_text_detail::Map M>
std::string ValueText(const M& map);

template <typename T>
std::string ValueText(const std::optional<T>& value) {
  return value ? ValueText(*value) : ValueText(nullptr);
}

template <value_text_detail::List R>
std::string ValueText(const R& list) {
  std::string text = "[";
  const char* separator = "";
  for (const auto& element : list) {
    text += separator;
    text += ValueText(element);
    separator = " ";
  }
  return text + "]";
}

template <value_text_detail::Map M>
std::string ValueText(const M& map) {
  std::vector<const std::ranges::range_value_t<const M>*> entries;
  for (const auto& entry : map) entries.push_back(&entry);
  std::ranges::stable_sort(entries, std::less<>(), [](const auto* entry) -> const auto& { return entry->first; });
  std::string text = "map[";
  const char* separator = "";
  for (const auto* entry : entries) {
    text += separator;
    separator = " ";
    text += ValueText(entry->first);
    text += ':';
    text += ValueText(entry->second);
  }
  return text + "]";
}

// Two lower-case hexadecimal digits per byte.
std::string HexText(std::string_view bytes);

}  // namespace qavo
