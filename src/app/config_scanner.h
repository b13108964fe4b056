// ConfigScanner walks the text of a configuration file for the hand-written
// readers (HCL, properties): the current offset, a look at the next bytes,
// and the first error found, with its line and column.
//
// Thread-safety: a plain value; one reader uses it at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "app/config_value.h"

namespace qavo {

class ConfigScanner {
 public:
  explicit ConfigScanner(std::string_view text) : text_(text) {}

  bool AtEnd() const { return at_ >= text_.size(); }
  // The byte `ahead` places after the current one; '\0' past the end.
  char Peek(std::size_t ahead = 0) const { return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0'; }
  bool LookingAt(std::string_view prefix) const { return text_.substr(at_).starts_with(prefix); }
  std::size_t offset() const { return at_; }
  void Advance(std::size_t bytes = 1) { at_ += bytes; }
  std::string_view text() const { return text_; }

  // Reads `digits` hexadecimal digits as a number; false, without moving,
  // when they are not all there.
  bool ReadHex(int digits, char32_t& value);

  // Records the error `reason` at `offset`, unless one was recorded before,
  // and returns false.
  bool Fail(std::size_t offset, std::string reason);
  const ConfigSyntaxError& error() const { return error_; }

  // The character at `offset` quoted for an error message, or "end of file".
  std::string Describe(std::size_t offset) const;

 private:
  std::string_view text_;
  std::size_t at_ = 0;
  ConfigSyntaxError error_;
  bool failed_ = false;
};

}  // namespace qavo
