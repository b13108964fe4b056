/*
 * Builds the listing in two passes. The first collects pointers to the visible flags, sorts them
 * by name and forms each flag's left part while tracking the widest one; the second pads the parts
 * to that width and appends help text and default.
 */
#include "server/startup/flag_usage.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/text/quote.h"

namespace qavo {
namespace {

// The word after the flag that stands for its value; none for a boolean.
std::string_view ValueName(FlagType type) {
  switch (type) {
    case FlagType::kText:
      return "string";
    case FlagType::kBool:
      return "";
    case FlagType::kInt:
      return "int";
    case FlagType::kInt32:
      return "int32";
    case FlagType::kTextList:
      return "strings";
  }
  // Reached for a type without a case above; such a flag is listed with no value word, like a
  // boolean.
  return "";
}

// " (default ...)", or nothing when the default is its type's zero value.
std::string DefaultNote(const SettingValue& value) {
  // The branch follows the type held in the value, not the flag's FlagType, so kInt and kInt32
  // defaults share the std::int64_t branch.
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return v.empty() ? "" : fmt::format(" (default {})", Quote(v));
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? " (default true)" : "";
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return v == 0 ? "" : fmt::format(" (default {})", v);
        } else {
          return v.empty() ? "" : fmt::format(" (default [{}])", fmt::join(v, ","));
        }
      },
      value);
}

}  // namespace

std::string FlagUsages(std::span<const FlagSpec> flags) {
  std::vector<const FlagSpec*> listed;
  for (const FlagSpec& flag : flags) {
    if (!flag.hidden) listed.push_back(&flag);
  }
  // Only the pointers are reordered; the caller's flags stay as they are and must outlive the
  // call.
  std::ranges::sort(listed, {}, &FlagSpec::name);

  // Each line's flag part, then the column where every help text starts.
  std::vector<std::string> names;
  std::size_t width = 0;
  for (const FlagSpec* flag : listed) {
    // The six leading spaces are as wide as "  -a, ", which keeps the long names in one column.
    std::string name = flag->shorthand != 0 ? fmt::format("  -{}, --{}", flag->shorthand, flag->name)
                                            : fmt::format("      --{}", flag->name);
    if (const std::string_view value = ValueName(flag->type); !value.empty()) name += fmt::format(" {}", value);
    width = std::max(width, name.size());
    names.push_back(std::move(name));
  }
  std::string text;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    fmt::format_to(std::back_inserter(text), "{:<{}}   {}{}\n", names[i], width, listed[i]->help,
                   DefaultNote(listed[i]->default_value));
  }
  return text;
}

}  // namespace qavo
