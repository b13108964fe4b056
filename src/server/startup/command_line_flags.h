// The command line of a program with one flat set of flags, read with the
// usual long/short grammar:
//
//   --name value   --name=value   --flag (a boolean alone means true)
//   --flag=false   -a value       -avalue       -a=value
//
// "--" ends the flags. "-h" and "--help" ask for help unless a flag of that
// name exists. A list flag takes comma-separated items; given again, it adds
// its items to those given before. Any other flag given twice keeps its last
// value. Words that are not flags are refused: the programs take none.
//
// Values are read as their flag's type with the rules of the settings store
// (app/setting_value.h), so a value means the same on the command line as in
// the environment.
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "app/setting_value.h"
#include "base/error/error.h"
#include "base/error/error_kind.h"

namespace qavo {

enum class FlagType { kText, kBool, kInt, kInt32, kTextList };

struct FlagSpec {
  std::string name;    // the long name, without dashes
  char shorthand = 0;  // the one-letter form, or 0 for none
  FlagType type = FlagType::kText;
  SettingValue default_value;
  bool hidden = false;  // left out of the usage text
  std::string help;
};

// A value given on the command line.
struct FlagValue {
  std::string name;
  SettingValue value;
  bool operator==(const FlagValue&) const = default;
};

// The kind of the error that ParseFlags returns when help is asked for.
inline constexpr ErrorKind kHelpRequested("help requested");

// The values that `args` (the arguments after the program name) give, one
// per flag, in the order each flag was first given. Fails with a message for
// the user (such as "unknown flag: --lsiten"), or with kHelpRequested.
Result<std::vector<FlagValue>> ParseFlags(std::span<const FlagSpec> flags, std::span<const std::string> args);

}  // namespace qavo
