// Test support: qavo-admin or qavo run as a process the way a new user
// runs it: in a given folder, with nothing in its environment but HOME and
// USER, its output kept in files.
//
// Thread-safety: test code; one thread.
#pragma once

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server_fixture_testing.h"

namespace qavo::test {

// Starts `tool` with `args` in `folder` with HOME=`home` and USER=tester;
// its output files are named after `output`.
inline std::unique_ptr<ProgramProcess> LaunchToolProcess(const std::string& tool, const std::vector<std::string>& args,
                                                         const std::filesystem::path& folder,
                                                         const std::filesystem::path& home,
                                                         const std::filesystem::path& output) {
  std::vector<std::string> line = {"-i", "-C", folder.string(), "HOME=" + home.string(), "USER=tester", tool};
  line.insert(line.end(), args.begin(), args.end());
  return std::make_unique<ProgramProcess>("/usr/bin/env", line, output);
}

// The same, run to its end, which must come within `limit`.
inline RunResult RunToolProcess(const std::string& tool, const std::vector<std::string>& args,
                                const std::filesystem::path& folder, const std::filesystem::path& home,
                                const std::filesystem::path& output, std::chrono::milliseconds limit = kProgramLimit) {
  const std::unique_ptr<ProgramProcess> process = LaunchToolProcess(tool, args, folder, home, output);
  const std::optional<int> status = process->WaitFor(limit);
  EXPECT_TRUE(status.has_value()) << tool << " did not end: " << testing::PrintToString(args);
  RunResult result{.status = -1, .out = process->Stdout(), .err = process->Stderr()};
  if (status && WIFEXITED(*status)) result.status = WEXITSTATUS(*status);
  return result;
}

}  // namespace qavo::test
