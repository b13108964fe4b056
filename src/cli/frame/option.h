// Option is one named option of a command: its long name, an optional
// one-letter short form, the help text, the typed value it fills and what
// the help listing shows as its default. An option records whether the
// command line gave it ("changed"), so that a command can tell a value
// given explicitly from its default.
//
// A switch (an option with a no-value default, "true" for a boolean) may
// stand alone; any other option needs a value, after "=" or as the next
// word.
//
// Thread-safety: plain object; a command line is parsed by one thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error/error.h"
#include "cli/completion/completion_provider.h"
#include "cli/frame/option_value.h"

namespace qavo::cli {

class Option {
 public:
  // `shorthand` is '\0' for none. The value's current content becomes the
  // default shown by help.
  Option(std::string name, char shorthand, std::string help, std::unique_ptr<OptionValue> value);

  const std::string& name() const { return name_; }
  char shorthand() const { return shorthand_; }
  const std::string& help() const { return help_; }
  const OptionValue& value() const { return *value_; }
  // The value's text when the option was declared.
  const std::string& default_text() const { return default_text_; }
  bool default_is_zero() const { return default_is_zero_; }

  // The value that standing alone gives the option; none when it needs a
  // value.
  const std::optional<std::string>& no_value_default() const { return no_value_default_; }
  Option& SetNoValueDefault(std::string text);

  bool hidden() const { return hidden_; }
  Option& Hide();

  // Not empty when the option is deprecated: what to use instead.
  const std::string& deprecated() const { return deprecated_; }
  Option& Deprecate(std::string message);

  const CompletionProvider& completion() const { return completion_; }
  Option& SetCompletion(CompletionProvider provider);

  // Whether the command line gave the option.
  bool changed() const { return changed_; }
  // Reads one occurrence from the command line; the error names the option
  // and the text.
  Result<void> Set(std::string_view text);

 private:
  std::string name_;
  char shorthand_;
  std::string help_;
  std::unique_ptr<OptionValue> value_;
  std::string default_text_;
  bool default_is_zero_;
  std::optional<std::string> no_value_default_;
  bool hidden_ = false;
  std::string deprecated_;
  CompletionProvider completion_;
  bool changed_ = false;
};

}  // namespace qavo::cli
