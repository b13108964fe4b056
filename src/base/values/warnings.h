// Warnings are texts about something that worked but deserves attention,
// kept in the order they arose. An empty warning text means there is
// nothing to warn about.
//
// Thread-safety: plain values; a change needs the caller's own lock.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace qavo {

class Warning {
 public:
  Warning() = default;
  explicit Warning(std::string text) : text_(std::move(text)) {}

  // The warning's text.
  const std::string& String() const { return text_; }

  friend bool operator==(const Warning&, const Warning&) = default;

 private:
  std::string text_;
};

class Warnings {
 public:
  Warnings() = default;

  // One warning per text, in the same order.
  static Warnings New(const std::vector<std::string>& texts);

  void Append(Warning warning) { list_.push_back(std::move(warning)); }

  bool Empty() const { return list_.empty(); }
  bool NotEmpty() const { return !Empty(); }

  const std::vector<Warning>& list() const { return list_; }
  auto begin() const { return list_.begin(); }
  auto end() const { return list_.end(); }

  friend bool operator==(const Warnings&, const Warnings&) = default;

 private:
  std::vector<Warning> list_;
};

}  // namespace qavo
