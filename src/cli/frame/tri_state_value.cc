/*
 * Maps an option's text to one of three states, trying the word "unspecified" first and leaving
 * every other text to the boolean reader.
 */
#include "cli/frame/tri_state_value.h"

#include <memory>
#include <utility>

namespace qavo::cli {

namespace {

constexpr std::string_view kUnspecified = "unspecified";

}  // namespace

Result<void> TriStateValue::Set(std::string_view text) {
  if (text == kUnspecified) {
    *target_ = triStateUnspecified;
    return {};
  }
  bool value = false;
  // The result is returned only after the target is written, so a refused text replaces an earlier
  // state with false instead of keeping it.
  const Result<void> read = BoolValue(&value).Set(text);
  *target_ = value ? triStateTrue : triStateFalse;
  return read;
}

std::string TriStateValue::Text() const {
  switch (*target_) {
    case triStateUnspecified:
      return std::string(kUnspecified);
    case triStateTrue:
      return "true";
    default:
      return "false";
  }
}

Option& AddTriState(OptionSet& options, std::string name, TriState* target, std::string help) {
  return options
      .Add(std::make_unique<Option>(std::move(name), '\0', std::move(help), std::make_unique<TriStateValue>(target)))
      .SetNoValueDefault(std::string(kUnspecified));
}

}  // namespace qavo::cli
