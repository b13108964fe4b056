// LogValue is one argument of a log call, a key or a value of the flat
// key/value list (key, value, key, value, ...) that a record's tags and
// details are built from. It keeps texts by reference and numbers by value
// and makes the value's text only when a record is written, so that a call
// whose record is not written formats nothing.
//
// Any argument converts implicitly: texts, integers, floating-point numbers,
// booleans, nullptr (and a null const char*), errors (an empty
// std::optional<Error> is a null), durations, and every other type that has
// a ValueText overload (base/text/value_text.h), such as lists and maps.
//
// A LogValue refers to the caller's argument and must not outlive the call
// that made it.
//
// Thread-safety: immutable once made.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "base/error/error.h"
#include "base/text/value_text.h"

namespace qavo {

namespace log_value_detail {

template <typename T>
inline constexpr bool kIsDuration = false;
template <typename Rep, typename Period>
inline constexpr bool kIsDuration<std::chrono::duration<Rep, Period>> = true;

template <typename T>
concept HasValueText = requires(const T& value) { ValueText(value); };

}  // namespace log_value_detail

class LogValue {
 public:
  // Implicit, so that log calls pass their arguments as they are.
  template <typename T>
  LogValue(const T& value);  // NOLINT(google-explicit-constructor)

  // The value's default text: a text unchanged, numbers in decimal,
  // booleans as true or false, an error as its message, a null as <nil>, a
  // duration as its duration text, other types as their ValueText.
  void AppendText(std::string& out) const;

  // Whether the value is an error (not a null one).
  bool IsError() const { return std::holds_alternative<const Error*>(value_); }

 private:
  // A value of a type that LogValue does not know, with the function that
  // makes its text.
  struct Other {
    const void* object;
    std::string (*text)(const void* object);
  };

  std::variant<std::string_view, std::int64_t, std::uint64_t, double, float, bool, std::nullptr_t, const Error*,
               std::chrono::nanoseconds, Other>
      value_;
};

template <typename T>
LogValue::LogValue(const T& value) {
  if constexpr (std::is_same_v<T, std::nullptr_t>) {
    value_ = nullptr;
  } else if constexpr (std::is_same_v<T, bool>) {  // NOLINT(bugprone-branch-clone): alike, of other types
    value_ = value;
  } else if constexpr (std::is_pointer_v<T> && std::is_convertible_v<T, const char*>) {
    if (value == nullptr) {
      value_ = nullptr;
    } else {
      value_ = std::string_view(value);
    }
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    value_ = std::string_view(value);
  } else if constexpr (std::is_same_v<T, Error>) {
    value_ = &value;
  } else if constexpr (std::is_same_v<T, std::optional<Error>>) {
    if (value) {
      value_ = &*value;
    } else {
      value_ = nullptr;
    }
  } else if constexpr (std::signed_integral<T>) {
    value_ = static_cast<std::int64_t>(value);
  } else if constexpr (std::unsigned_integral<T>) {
    value_ = static_cast<std::uint64_t>(value);
  } else if constexpr (std::is_same_v<T, float>) {
    value_ = value;
  } else if constexpr (std::floating_point<T>) {
    value_ = static_cast<double>(value);
  } else if constexpr (log_value_detail::kIsDuration<T>) {
    value_ = std::chrono::duration_cast<std::chrono::nanoseconds>(value);
  } else {
    static_assert(log_value_detail::HasValueText<T>, "a logged value needs a ValueText overload");
    value_ = Other{&value, [](const void* object) { return ValueText(*static_cast<const T*>(object)); }};
  }
}

}  // namespace qavo
