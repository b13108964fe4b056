// The search for the one configuration file that a program loads when none
// is named on its command line. For a base name NAME the candidates are, in
// this order, ./.NAME, $HOME/.NAME (left out when HOME is empty or unset)
// and /etc/qavo/NAME, each with the extensions .hcl, .json, .yaml, .yml and
// .toml in that order. The first candidate that exists and may be read is
// loaded into the settings store, and only that one: a candidate that is
// missing is skipped, one that may not be read is skipped after a warning on
// the error stream, and one that exists but does not load ends the search
// with its error (the store then names it as its configuration file).
//
// With a DEBUG level above 0 the search tells what it does on the output
// stream, in lines that begin "[DEBUG] ".
//
// Thread-safety: meant for start-up; the search changes the settings store
// and needs exclusive access to it.
#pragma once

#include <iostream>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings.h"
#include "base/error/error.h"

namespace qavo {

// `path` followed by each of the five extensions; no paths for an empty
// `path`.
std::vector<std::string> MakeConfigPathForAllExtensions(std::string_view path);

// The candidates for `base_name`, such as "qavo-cli", in search order.
std::vector<std::string> GetConfigFileList(std::string_view base_name);

// Loads the first of `candidates` that exists and may be read; empty
// entries are skipped. Gives whether a file was loaded.
Result<bool> LoadCascadingConfig(Settings& settings, std::span<const std::string> candidates,
                                 std::ostream& out = std::cout, std::ostream& err = std::cerr);

}  // namespace qavo
