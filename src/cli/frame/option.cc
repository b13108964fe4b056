/*
 * Ties a typed value to its name and its help, and puts the option's name into the errors of that
 * value. The setters return the option itself, so that declarations can be chained.
 */
#include "cli/frame/option.h"

#include <utility>

#include <fmt/format.h>

#include "base/text/quote.h"

namespace qavo::cli {

// Reads the defaults through value_, so value_ must not be null and must stay declared before
// default_text_ and default_is_zero_ in the class.
Option::Option(std::string name, char shorthand, std::string help, std::unique_ptr<OptionValue> value)
    : name_(std::move(name)),
      shorthand_(shorthand),
      help_(std::move(help)),
      value_(std::move(value)),
      default_text_(value_->Text()),
      default_is_zero_(value_->IsZero()) {}

Option& Option::SetNoValueDefault(std::string text) {
  no_value_default_ = std::move(text);
  return *this;
}

Option& Option::Hide() {
  hidden_ = true;
  return *this;
}

Option& Option::Deprecate(std::string message) {
  deprecated_ = std::move(message);
  return *this;
}

Option& Option::SetCompletion(CompletionProvider provider) {
  completion_ = std::move(provider);
  return *this;
}

Result<void> Option::Set(std::string_view text) {
  const Result<void> set = value_->Set(text);
  if (!set) {
    return Fail(Error(
        fmt::format("invalid argument {} for {} flag: {}", Quote(text), Quote("--" + name_), set.error().message())));
  }
  // Reached only when the text was accepted, so a failed Set does not mark the option as given.
  changed_ = true;
  return {};
}

}  // namespace qavo::cli
