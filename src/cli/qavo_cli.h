// QavoCli is the program behind both tools: the command tree of its mode
// with the global options, the pre-run every command passes, and the run of
// one command line. `qavo-admin` runs it in administrator mode, `qavo` in
// user mode.
//
// Execute runs exactly one command line and gives the process's exit
// status: 0 on success, 1 when the parser or the command failed, after the
// failure's text and "." on the error stream (no text for a failure the
// command reported itself, see reported_failure.h); a pre-run that ends the
// run early gives its own status.
//
// Thread-safety: one object per process, used by its main thread.
#pragma once

#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "cli/frame/command.h"
#include "cli/frame/command_groups.h"
#include "cli/frame/root_options.h"

namespace qavo::cli {

class QavoCli {
 public:
  QavoCli(const QavoCli&) = delete;
  QavoCli& operator=(const QavoCli&) = delete;

  // `args` are the words after the program's name.
  int Execute(std::span<const std::string> args);

  Command& Cmd() { return *cmd_; }
  CmdConfigs& Configs() { return vars_.config; }
  const CommandGroups& Groups() const { return groups_; }

 private:
  friend std::unique_ptr<QavoCli> NewQavoCli(CliType type, std::string version, std::string program, std::ostream& out,
                                             std::ostream& err);

  QavoCli(CliType type, std::string version, std::string program, std::ostream& out, std::ostream& err);

  // Adds the entity commands of the mode below the groups; within a group
  // they stay in the order added, the order of the help listings.
  void AddEntityCommands();
  // Declares the global options on the root and binds them to the settings.
  void AddGlobalOptions();

  RootOptions vars_;
  std::unique_ptr<Command> cmd_;
  CommandGroups groups_;
};

// The tool of mode `type` and build version `version`. `program` is the
// tool's invocation path as the command line gives it, the name of the
// root command.
std::unique_ptr<QavoCli> NewQavoCli(CliType type, std::string version, std::string program, std::ostream& out,
                                    std::ostream& err);

}  // namespace qavo::cli
