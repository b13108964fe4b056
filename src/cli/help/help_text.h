// The texts with which a command describes itself: the help text (the
// description followed by the usage text), the usage text (usage lines,
// aliases, examples, subcommands and options) and the listing of options,
// one line per option with its short form, type, help text and default.
//
// Hidden and deprecated commands and options are left out of the listings.
//
// Thread-safety: pure functions over a tree that does not change meanwhile.
#pragma once

#include <span>
#include <string>

#include "cli/frame/command.h"

namespace qavo::cli {

std::string HelpText(const Command& command);
std::string UsageText(const Command& command);

// The listing of `options`, sorted by name, each line indented and ending
// with a newline.
std::string OptionUsages(std::span<Option* const> options);

// The options that `command` declares itself (local and persistent).
std::vector<Option*> OwnOptions(const Command& command);

}  // namespace qavo::cli
