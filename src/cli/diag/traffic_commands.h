// The diag traffic group: the QCU-link traffic test program on one
// partition, given as ALLOCATION PARTITION.
//
//   run     starts the traffic, waits for its end and prints the summary
//   begin   starts the traffic and returns
//   status  prints the summary of the traffic under way
//   stop    stops the traffic
//
// The summary is judged in this process, with the traffic environment
// variables of this process (see fabric/traffic/traffic_status.h). Failures are
// written bare to the error stream.
//
// Thread-safety: built and run by the tool's thread.
#pragma once

#include <memory>

#include "cli/frame/cmd_configs.h"
#include "cli/frame/command.h"

namespace qavo::cli {

std::unique_ptr<Command> NewDiagTrafficCommand(CmdConfigs& config);

}  // namespace qavo::cli
