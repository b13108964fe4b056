// Running an outside program from a test, such as the openssl tool, through
// the shell, with its output captured.
//
// Thread-safety: plain function; each call runs its own child.
#pragma once

#include <string>

namespace qavo::test {

struct CommandResult {
  int status;          // the exit status, or -1 when the command did not exit
  std::string output;  // standard output and standard error
};

// Runs `command` with /bin/sh.
CommandResult RunCommand(const std::string& command);

}  // namespace qavo::test
