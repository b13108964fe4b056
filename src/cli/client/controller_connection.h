// Connecting a run to the controller: the target the options name (see
// controller_target.h), the client configured from the options, stored in
// the run's CmdConfigs, and dialled once.
//
// Thread-safety: start-up only.
#pragma once

#include "base/error/error.h"
#include "cli/frame/root_options.h"

namespace qavo::cli {

Result<void> ConnectController(RootOptions& vars);

}  // namespace qavo::cli
