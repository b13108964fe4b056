/*
 * Starts the command through a pipe, collects its output, then reaps it for the status.
 */
#include "testing/process/command_testing.h"

#include <stdio.h>
#include <sys/wait.h>

namespace qavo::test {

CommandResult RunCommand(const std::string& command) {
  CommandResult result{-1, ""};
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  // Reads to end of file before pclose closes the pipe; a child still writing could otherwise die
  // of SIGPIPE.
  for (size_t count; (count = ::fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.output.append(buffer, count);
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace qavo::test
