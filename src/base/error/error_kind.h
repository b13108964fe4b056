// An error kind is a fixed, named category of failure ("is not found",
// "is busy", ...). Kinds are static objects compared by address, never by
// text: two kinds with the same text are still different kinds.
//
// Thread-safety: immutable; safe to share.
#pragma once

#include <string_view>

namespace qavo {

class ErrorKind {
 public:
  constexpr explicit ErrorKind(std::string_view text) : text_(text) {}
  ErrorKind(const ErrorKind&) = delete;
  ErrorKind& operator=(const ErrorKind&) = delete;

  constexpr std::string_view text() const { return text_; }

 private:
  std::string_view text_;
};

}  // namespace qavo
