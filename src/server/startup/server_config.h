// Loading the settings of one qavo-server run: the options are declared on
// the settings store, the command line is read into it, and the
// configuration file is loaded, either the one named by the config option
// or the first found by the configuration lookup for "qavo-server-config".
//
// A command line that cannot be read, or that asks for help, gets the usage
// text on the error stream:
//
//   Qavo Controller 1.18.0
//
//   Usage: ./qavo-server [flags]
//
//   Flags:
//         --config string   Choose a configuration file explicitly; ...
//
// For a parse error the error precedes the usage text and is written once
// more on the output stream; for help, the output stream gets
// `use "<program> -h" to see this help message`. Either way the run ends
// with the kind kCommandLineRefused, which exits with status 2.
//
// Thread-safety: meant for start-up; needs exclusive access to the store.
#pragma once

#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "app/settings.h"
#include "base/error/error.h"
#include "base/error/error_kind.h"
#include "server/startup/command_line_flags.h"

namespace qavo {

inline constexpr ErrorKind kCommandLineRefused("command line refused");

// `argv` holds the program name as invoked, then the arguments. Returns the
// path of the configuration file loaded, or empty text when none was;
// fails with NewConfigFileParsingFailed for a file that does not load.
Result<std::string> InitConfig(Settings& settings, std::string_view version, std::span<const std::string> argv,
                               std::ostream& out, std::ostream& err);

// The usage text of `program` at `version` with the options `options`.
std::string ServerUsage(std::string_view version, std::string_view program, std::span<const FlagSpec> options);

}  // namespace qavo
