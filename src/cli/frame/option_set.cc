/*
 * Declares options over the caller's variables and finds them again by linear search. The typed
 * helpers wrap the variable in the matching OptionValue and pass through Add, which takes
 * ownership. Each option is a separate heap object, so the references handed out stay valid while
 * the list grows.
 */
#include "cli/frame/option_set.h"

#include <algorithm>
#include <utility>

namespace qavo::cli {

Option& OptionSet::AddText(std::string name, char shorthand, std::string* target, std::string help) {
  return Add(
      std::make_unique<Option>(std::move(name), shorthand, std::move(help), std::make_unique<TextValue>(target)));
}

Option& OptionSet::AddBool(std::string name, char shorthand, bool* target, std::string help) {
  // The no-value default is what makes this a switch: ParseOptions declares a CLI11 flag when it
  // is present.
  return Add(std::make_unique<Option>(std::move(name), shorthand, std::move(help), std::make_unique<BoolValue>(target)))
      .SetNoValueDefault("true");
}

Option& OptionSet::AddInt(std::string name, char shorthand, int* target, std::string help) {
  return Add(std::make_unique<Option>(std::move(name), shorthand, std::move(help), std::make_unique<IntValue>(target)));
}

Option& OptionSet::AddTextList(std::string name, char shorthand, std::vector<std::string>* target, std::string help) {
  return Add(
      std::make_unique<Option>(std::move(name), shorthand, std::move(help), std::make_unique<TextListValue>(target)));
}

Option& OptionSet::Add(std::unique_ptr<Option> option) { return *options_.emplace_back(std::move(option)); }

Option* OptionSet::Find(std::string_view name) const {
  // If two options share a name, the one declared first is found.
  const auto it = std::ranges::find(options_, name, &Option::name);
  return it == options_.end() ? nullptr : it->get();
}

Option* OptionSet::FindShorthand(char shorthand) const {
  // '\0' marks an option without a short form, so searching for it would return the first such
  // option.
  if (shorthand == '\0') return nullptr;
  const auto it = std::ranges::find(options_, shorthand, &Option::shorthand);
  return it == options_.end() ? nullptr : it->get();
}

}  // namespace qavo::cli
