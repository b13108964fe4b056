// OptionValue is the typed storage behind one command-line option: it reads
// the option's text into a variable of the command and gives the value back
// as text for help listings. The common kinds bind a variable the command
// owns: a text, a boolean, an integer and a comma-separated list of texts.
//
// Thread-safety: plain objects; a command line is parsed by one thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.h"

namespace qavo::cli {

class OptionValue {
 public:
  virtual ~OptionValue() = default;

  // Reads one occurrence of the option; the error says why the text does
  // not fit the type.
  virtual Result<void> Set(std::string_view text) = 0;
  // The current value as help listings show it.
  virtual std::string Text() const = 0;
  // The type's name in help listings ("string", "int", "strings"); empty
  // for a switch, whose listing shows no value.
  virtual std::string_view TypeName() const = 0;
  // Whether the current value is its type's zero (help then shows no
  // default).
  virtual bool IsZero() const = 0;
};

class TextValue final : public OptionValue {
 public:
  explicit TextValue(std::string* target) : target_(target) {}
  Result<void> Set(std::string_view text) override;
  std::string Text() const override { return *target_; }
  std::string_view TypeName() const override { return "string"; }
  bool IsZero() const override { return target_->empty(); }

 private:
  std::string* target_;
};

// The texts a setting of the environment takes: "1", "t", "true", "0",
// "f", "false" and their capitalised forms.
class BoolValue final : public OptionValue {
 public:
  explicit BoolValue(bool* target) : target_(target) {}
  Result<void> Set(std::string_view text) override;
  std::string Text() const override { return *target_ ? "true" : "false"; }
  std::string_view TypeName() const override { return ""; }
  bool IsZero() const override { return !*target_; }

 private:
  bool* target_;
};

// Decimal digits with an optional sign, within the range of int.
class IntValue final : public OptionValue {
 public:
  explicit IntValue(int* target) : target_(target) {}
  Result<void> Set(std::string_view text) override;
  std::string Text() const override { return std::to_string(*target_); }
  std::string_view TypeName() const override { return "int"; }
  bool IsZero() const override { return *target_ == 0; }

 private:
  int* target_;
};

// Comma-separated items, blanks around them dropped; the first occurrence
// on a command line replaces the default, later ones add to it.
class TextListValue final : public OptionValue {
 public:
  explicit TextListValue(std::vector<std::string>* target) : target_(target) {}
  Result<void> Set(std::string_view text) override;
  std::string Text() const override;
  std::string_view TypeName() const override { return "strings"; }
  bool IsZero() const override { return target_->empty(); }

 private:
  std::vector<std::string>* target_;
  bool replaced_default_ = false;
};

}  // namespace qavo::cli
