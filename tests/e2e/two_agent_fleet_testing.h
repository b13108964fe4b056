// Test support: a server in front of a simulated fleet of one QCU-link
// domain of two machines, which the administrator added as the agents a1
// and a2.
//
// Thread-safety: test code; one thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "admin_fleet_testing.h"

namespace qavo::test {

class TwoAgentFleetTest : public AdminFleetFixture {
 protected:
  void SetUp() override {
    AdminFleetFixture::SetUp();
    ASSERT_NO_FATAL_FAILURE(StartFleetAndServer({"--domains", "1", "--machines-per-domain", "2"}));
    for (const auto& [agent, machine] : {std::pair{"a1", "d0-m0"}, std::pair{"a2", "d0-m1"}}) {
      const RunResult run = RunAdmin({"-q", "create", "agent", agent, "--host", "127.0.0.1", "--port",
                                      std::to_string(fleet_->ports().at(machine))});
      ASSERT_EQ(run.status, 0) << run.err;
    }
  }

  // The output of a qavo-admin run that succeeds with nothing on standard
  // error.
  std::string AdminSucceeds(const std::vector<std::string>& args) {
    const RunResult run = RunAdmin(args);
    EXPECT_EQ(run.status, 0) << testing::PrintToString(args) << run.err;
    EXPECT_EQ(run.err, "") << testing::PrintToString(args);
    return run.out;
  }

  // Expects a qavo-admin run to fail with status 1, `err` on standard error
  // and `out` on standard output.
  void ExpectAdminFails(const std::vector<std::string>& args, const std::string& err, const std::string& out = "") {
    const RunResult run = RunAdmin(args);
    EXPECT_EQ(run.status, 1) << testing::PrintToString(args);
    EXPECT_EQ(run.err, err) << testing::PrintToString(args);
    EXPECT_EQ(run.out, out) << testing::PrintToString(args);
  }
};

}  // namespace qavo::test
