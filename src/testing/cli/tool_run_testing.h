// Test helper: one run of a tool in the test's own process, as its user
// would start it ("qavo-admin" or "qavo"), its output and error streams
// captured and, for commands that ask, a text as standard input; and a
// fixture that runs the tools against a controller of the client API served
// in the test (FakeController) on qavo-server.sock in a fresh working
// directory, where the tools find it unasked.
//
// A run that has not ended within kToolRunLimit ends the test process with
// a line naming the run (RunLimit), rather than hanging the test.
//
// Thread-safety: a run swaps the process's standard input for its length;
// one run at a time. The fixture changes the working directory and
// environment (see ToolSandbox).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/build_version.h"
#include "cli/qavo_cli.h"
#include "testing/cli/fake_controller_testing.h"
#include "testing/cli/tool_sandbox_testing.h"
#include "testing/process/run_limit_testing.h"

namespace qavo::test {

struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

// How long one run may take: far more than any run of the tests needs, far
// less than the test runner's time-out.
inline constexpr std::chrono::seconds kToolRunLimit{60};

// Runs the tool of `type` on `args`, with `input` as standard input.
inline ToolRun RunTool(cli::CliType type, const std::vector<std::string>& args, const std::string& input = "") {
  std::ostringstream out;
  std::ostringstream err;
  std::istringstream in(input);
  std::streambuf* const standard_input = std::cin.rdbuf(in.rdbuf());
  const std::string name = type == cli::CliType::ADMIN ? "qavo-admin" : "qavo";
  const std::unique_ptr<cli::QavoCli> tool = cli::NewQavoCli(type, std::string(kVersion), name, out, err);
  int status = 0;
  {
    std::string run = name;
    for (const std::string& arg : args) run += " " + arg;
    const RunLimit limit(run, kToolRunLimit);
    status = tool->Execute(args);
  }
  std::cin.rdbuf(standard_input);
  std::cin.clear();
  return {status, out.str(), err.str()};
}

inline ToolRun RunAdmin(const std::vector<std::string>& args) { return RunTool(cli::CliType::ADMIN, args); }

// A table's separator line of `width` dashes and its line end.
inline std::string Line(std::size_t width) { return std::string(width, '-') + "\n"; }

// Runs the tools against a fake controller. The calls it received can be
// read two ways: all of them since the test began, by full method path, or
// those of the last run through Admin or Run alone, by method name.
class FakeControllerToolTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(controller_.started()); }

  // Runs the administrator tool; the calls of its command replace those of
  // the previous run.
  ToolRun Admin(const std::vector<std::string>& args, const std::string& input = "") {
    return Run(cli::CliType::ADMIN, args, input);
  }
  ToolRun Run(cli::CliType type, const std::vector<std::string>& args, const std::string& input = "") {
    const std::size_t before = controller_.Calls().size();
    ToolRun run = RunTool(type, args, input);
    std::vector<RecordedCall> calls = controller_.Calls();
    calls_.clear();
    for (std::size_t i = before; i < calls.size(); ++i) {
      if (!IsVersionQuery(calls[i])) calls_.push_back(std::move(calls[i]));
    }
    return run;
  }

  // The requests of `method` (its full path) that the controller received,
  // as their own type.
  template <typename Request>
  std::vector<Request> Requests(std::string_view method) const {
    std::vector<Request> requests;
    for (const RecordedCall& call : controller_.Calls()) {
      if (call.method == method) requests.push_back(static_cast<const Request&>(*call.request));
    }
    return requests;
  }

  // The methods called, the version query left out.
  std::vector<std::string> MethodsCalled() const {
    std::vector<std::string> methods;
    for (const RecordedCall& call : controller_.Calls()) {
      if (!IsVersionQuery(call)) methods.push_back(call.method);
    }
    return methods;
  }

  // The methods the last run's command called, in order, by name alone
  // ("ListAgents").
  std::vector<std::string> Methods() const {
    std::vector<std::string> methods;
    for (const RecordedCall& call : calls_) methods.push_back(call.method.substr(call.method.rfind('/') + 1));
    return methods;
  }

  // The request of the last run's `index`th call.
  template <typename Request>
  const Request& RequestOf(std::size_t index) const {
    return dynamic_cast<const Request&>(*calls_.at(index).request);
  }

  ToolSandbox sandbox_;
  FakeController controller_{FakeControllerOptions::OnSocket((sandbox_.work() / "qavo-server.sock").string())};
  std::vector<RecordedCall> calls_;

 private:
  static bool IsVersionQuery(const RecordedCall& call) { return call.method.starts_with("/yorngrpc.VersionService/"); }
};

}  // namespace qavo::test
