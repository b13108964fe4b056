/*
 * Reads a command line into typed values in one left-to-right pass. The main loop sorts each
 * argument into long or short form, and the form's parser finds the flag, picks the text of its
 * value and reports how many following arguments it used, so the loop can skip them. Both forms
 * store through one setter, which converts the text, checks its range and merges repeats. The
 * first failure ends the pass, and the values gathered so far are dropped.
 */
#include "server/startup/command_line_flags.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/text/quote.h"

namespace qavo {
namespace {

SettingType SettingTypeOf(FlagType type) {
  switch (type) {
    case FlagType::kText:
      return SettingType::kText;
    case FlagType::kBool:
      return SettingType::kBool;
    case FlagType::kInt:
    // Both integer types are read the same way here; the narrower range of kInt32 is checked in
    // Set.
    case FlagType::kInt32:
      return SettingType::kInteger;
    case FlagType::kTextList:
      return SettingType::kTextList;
  }
  return SettingType::kText;
}

// How a flag is named in messages: "--name", or "-a, --name" when it has a
// short form.
std::string FlagTitle(const FlagSpec& flag) {
  if (flag.shorthand == 0) return "--" + flag.name;
  return fmt::format("-{}, --{}", flag.shorthand, flag.name);
}

// Holds the state of a single parse: Parse moves the gathered values out, so ParseFlags makes a
// new parser for each call.
class FlagParser {
 public:
  explicit FlagParser(std::span<const FlagSpec> flags) : flags_(flags) {}

  Result<std::vector<FlagValue>> Parse(std::span<const std::string> args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string_view arg = args[i];
      // For the last argument this is an empty span, which is how the form parsers see that no
      // value follows.
      const std::span<const std::string> rest = args.subspan(i + 1);
      Result<std::size_t> taken = 0u;
      // Tested before the "--" prefix, since ParseLong would refuse the bare "--" as a flag with
      // an empty name.
      if (arg == "--") {
        if (!rest.empty()) return Fail(Unexpected(rest.front()));
        break;
      }
      if (arg.starts_with("--")) {
        taken = ParseLong(arg, rest);
      } else if (arg.starts_with('-') && arg.size() > 1) {
        taken = ParseShort(arg, rest);
      } else {
        return Fail(Unexpected(arg));
      }
      if (!taken) return Fail(taken.error());
      // Skips the values used, on top of the loop's own step: "--listen :9000" at index 0 takes 1,
      // so index 2 is read next.
      i += *taken;
    }
    return std::move(values_);
  }

 private:
  // `count` following arguments used, when `set` succeeded.
  static Result<std::size_t> Used(std::size_t count, const Result<void>& set) {
    if (!set) return Fail(set.error());
    return count;
  }

  static Error Unexpected(std::string_view arg) { return Error(fmt::format("unexpected argument {}", Quote(arg))); }

  const FlagSpec* FindLong(std::string_view name) const {
    const auto it = std::ranges::find(flags_, name, &FlagSpec::name);
    return it == flags_.end() ? nullptr : &*it;
  }
  const FlagSpec* FindShort(char shorthand) const {
    const auto it = std::ranges::find(flags_, shorthand, &FlagSpec::shorthand);
    return it == flags_.end() ? nullptr : &*it;
  }

  // "--name", "--name=value" or "--name value"; the number of following
  // arguments used.
  Result<std::size_t> ParseLong(std::string_view arg, std::span<const std::string> rest) {
    const std::string_view body = arg.substr(2);
    const std::size_t equals = body.find('=');
    // Without '=', `equals` is npos and the name is the whole body.
    const std::string_view name = body.substr(0, equals);
    if (name.empty() || name.starts_with('-')) return Fail(Error(fmt::format("bad flag syntax: {}", arg)));
    const FlagSpec* flag = FindLong(name);
    if (flag == nullptr) {
      if (name == "help") return Fail(Error::Of(kHelpRequested));
      return Fail(Error(fmt::format("unknown flag: --{}", name)));
    }
    if (equals != std::string_view::npos) return Used(0, Set(*flag, body.substr(equals + 1)));
    // A boolean never takes the next word, so in "--secure false" the word "false" is refused as
    // an unexpected argument.
    if (flag->type == FlagType::kBool) return Used(0, Set(*flag, "true"));
    if (rest.empty()) return Fail(Error(fmt::format("flag needs an argument: --{}", name)));
    return Used(1, Set(*flag, rest.front()));
  }

  // "-a value", "-avalue" or "-a=value"; boolean short flags may share one
  // dash ("-xy"). The number of following arguments used.
  Result<std::size_t> ParseShort(std::string_view arg, std::span<const std::string> rest) {
    std::string_view letters = arg.substr(1);
    // Each pass handles one letter. For "-va eth0", 'v' is set to true and the loop goes on; 'a'
    // then finds no letters left and takes "eth0", so 1 is returned.
    while (!letters.empty()) {
      const char letter = letters.front();
      letters.remove_prefix(1);
      const FlagSpec* flag = FindShort(letter);
      if (flag == nullptr) {
        if (letter == 'h') return Fail(Error::Of(kHelpRequested));
        return Fail(Error(fmt::format("unknown shorthand flag: '{}' in {}", letter, arg)));
      }
      // Comes before the boolean case so that "-v=false" gives a value instead of reading '=' as
      // the next letter.
      if (letters.starts_with('=')) return Used(0, Set(*flag, letters.substr(1)));
      if (flag->type == FlagType::kBool) {
        if (auto set = Set(*flag, "true"); !set) return Fail(set.error());
        continue;
      }
      if (!letters.empty()) return Used(0, Set(*flag, letters));
      if (rest.empty()) return Fail(Error(fmt::format("flag needs an argument: '{}' in {}", letter, arg)));
      return Used(1, Set(*flag, rest.front()));
    }
    return 0;
  }

  Result<void> Set(const FlagSpec& flag, std::string_view text) {
    Result<SettingValue> value = SettingFromText(text, SettingTypeOf(flag.type));
    // The value is unpacked only after a successful conversion. A failure set here passes through
    // the block below, so it gets the same "invalid argument" wording as a conversion error.
    if (value && flag.type == FlagType::kInt32 && !std::in_range<std::int32_t>(std::get<std::int64_t>(*value))) {
      value = Fail(Error(fmt::format("integer {} is out of range", Quote(text))));
    }
    if (!value) {
      return Fail(Error(fmt::format("invalid argument {} for {} flag: {}", Quote(text), Quote(FlagTitle(flag)),
                                    value.error().message())));
    }
    // A repeated flag updates its existing entry, which keeps one entry per name and the order of
    // first appearance.
    const auto given = std::ranges::find(values_, flag.name, &FlagValue::name);
    if (given == values_.end()) {
      values_.push_back({flag.name, std::move(*value)});
    } else if (flag.type == FlagType::kTextList) {
      auto& items = std::get<std::vector<std::string>>(given->value);
      std::ranges::move(std::get<std::vector<std::string>>(*value), std::back_inserter(items));
    } else {
      given->value = std::move(*value);
    }
    return {};
  }

  // A view of the caller's flags, which must outlive the parser; the Find methods return pointers
  // into it.
  std::span<const FlagSpec> flags_;
  std::vector<FlagValue> values_;
};

}  // namespace

Result<std::vector<FlagValue>> ParseFlags(std::span<const FlagSpec> flags, std::span<const std::string> args) {
  return FlagParser(flags).Parse(args);
}

}  // namespace qavo
