// Test helper: one run of a tool in the test's own process, as its user
// would start it ("qavo-admin" or "qavo"), its output and error streams
// captured, and a fixture that runs the tools against a
// controller of the client API served in the test (FakeController) on
// qavo-server.sock in a fresh working directory, where the tools find it
// unasked.
//
// Thread-safety: a run changes nothing outside its tool; the fixture
// changes the working directory and environment (see ToolSandbox).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/build_version.h"
#include "cli/qavo_cli.h"
#include "testing/fake_controller_testing.h"
#include "testing/tool_sandbox_testing.h"

namespace qavo::test {

struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

inline ToolRun RunTool(cli::CliType type, const std::vector<std::string>& args) {
  std::ostringstream out;
  std::ostringstream err;
  const std::unique_ptr<cli::QavoCli> tool =
      cli::NewQavoCli(type, std::string(kVersion), type == cli::CliType::ADMIN ? "qavo-admin" : "qavo", out, err);
  const int status = tool->Execute(args);
  return {status, out.str(), err.str()};
}

inline ToolRun RunAdmin(const std::vector<std::string>& args) { return RunTool(cli::CliType::ADMIN, args); }

// A table's separator line of `width` dashes and its line end.
inline std::string Line(std::size_t width) { return std::string(width, '-') + "\n"; }

class ToolAgainstFakeControllerTest : public testing::Test {
 protected:
  ToolAgainstFakeControllerTest()
      : controller_(FakeControllerOptions::OnSocket((sandbox_.work() / "qavo-server.sock").string())) {}

  void SetUp() override { ASSERT_TRUE(controller_.started()); }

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
      if (!call.method.starts_with("/yorngrpc.VersionService/")) methods.push_back(call.method);
    }
    return methods;
  }

  ToolSandbox sandbox_;
  FakeController controller_;
};

}  // namespace qavo::test
