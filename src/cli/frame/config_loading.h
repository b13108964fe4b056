// Loading a tool's configuration: the options bound to the settings store
// take their values from the command line, the environment (QAVO_CLI_ and
// the option's name in capitals, "-" as "_"), the configuration file and
// their defaults, in that order. The file is the one named by --config (or
// QAVO_CLI_CONFIG), which must load, else the first of the qavo-cli
// candidates that exists and may be read.
//
// Thread-safety: start-up only; changes the variables and the store.
#pragma once

#include "base/error/error.h"
#include "cli/frame/root_options.h"

namespace qavo::cli {

// Fails with "qavo cli: failed: Error parsing config file <file>: <reason>"
// and a line break when a file does not load.
Result<void> InitConfig(RootOptions& vars);

}  // namespace qavo::cli
