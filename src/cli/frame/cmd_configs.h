// CmdConfigs is what every command of a run receives: the controller client
// and the one call context of the run (whose deadline is the run's
// time-out), the output settings, the streams and the tool's mode. The
// root command makes it with the tree; the pre-run fills it before any
// command runs.
//
// Thread-safety: filled by the pre-run, then read by the command; the
// context and the client may be used from a command's signal task too.
#pragma once

#include <chrono>
#include <ostream>

#include "base/async/context.h"
#include "cli/client/client.h"
#include "cli/frame/cli_type.h"

namespace qavo::cli {

// The time-out of the run's controller calls when the command line sets
// none; also the own deadline of a call that must outlive the run's.
inline constexpr std::chrono::seconds kDefaultCallTimeout{1600};

struct CmdConfigs {
  CmdConfigs(CliType type, std::ostream& out_stream, std::ostream& err_stream)
      : out(&out_stream), err(&err_stream), cli_type(type) {}

  bool IsAdmin() const { return cli_type == CliType::ADMIN; }
  std::ostream& Out() const { return *out; }
  std::ostream& Err() const { return *err; }

  // Set once the pre-run has connected.
  ClientPtr client;
  // Every controller call of the run uses it; Cancel ends them.
  Context ctx = Context::Background();
  bool quiet_mode = false;
  bool show_json = false;
  std::ostream* out;
  std::ostream* err;
  CliType cli_type;
  bool is_secure = false;
};

}  // namespace qavo::cli
