// Test support: qavo-admin run as a process the way an administrator runs
// it, in the server's working folder with an empty home folder, nothing else
// in its environment, a given standard input, and optionally inside the
// network namespace of another process.
//
// Thread-safety: test code; one thread.
#pragma once

#include <sys/wait.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server_fixture_testing.h"
#include "simulated_fleet_testing.h"
#include "testing/process/file_testing.h"

namespace qavo::test {

// A server fixture whose tests run qavo-admin.
class AdminCommandsFixture : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    std::filesystem::create_directory(home());
  }

  std::filesystem::path home() const { return work().parent_path() / "home"; }

  // Runs qavo-admin in the working folder with `input` as its standard
  // input and nothing in its environment but HOME and USER, in the network
  // namespace of `namespace_pid` unless it is 0.
  RunResult RunAdmin(const std::vector<std::string>& args, const std::string& input = "", pid_t namespace_pid = 0) {
    const std::filesystem::path out = work().parent_path() / "out";
    const std::filesystem::path input_file = out / ("admin-" + std::to_string(++runs_) + ".stdin");
    WriteFile(input_file, input);
    std::vector<std::string> line = {
        "-c", "exec \"$@\" < \"$0\"", input_file.string(),       "/usr/bin/env", "-i",
        "-C", work().string(),        "HOME=" + home().string(), "USER=tester",  QAVO_ADMIN_PROGRAM};
    line.insert(line.end(), args.begin(), args.end());
    const auto [program, program_args] = InNetworkOf(namespace_pid, "/bin/sh", line);
    ProgramProcess process(program, program_args, out / ("admin-" + std::to_string(runs_)));
    const std::optional<int> status = process.WaitFor(kProgramLimit);
    EXPECT_TRUE(status.has_value()) << "qavo-admin did not end: " << testing::PrintToString(args);
    RunResult result{.status = -1, .out = process.Stdout(), .err = process.Stderr()};
    if (status && WIFEXITED(*status)) result.status = WEXITSTATUS(*status);
    return result;
  }

 private:
  int runs_ = 0;
};

}  // namespace qavo::test
