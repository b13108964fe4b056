// Test support: qavo-admin as a process against qavo-server as a process
// in front of a simulated fleet run by yorn-sim, and the methods the server
// logged as called.
//
// Thread-safety: test code; one thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "admin_tool_process_testing.h"
#include "simulated_fleet_testing.h"

namespace qavo::test {

class AdminFleetFixture : public AdminCommandsFixture {
 protected:
  // A fleet of `gen_args` and a server on it, with no agent stored yet.
  void StartFleetAndServer(const std::vector<std::string>& gen_args) {
    fleet_ = SimulatedFleet::Start(work().parent_path() / "fleet", gen_args);
    ASSERT_NE(fleet_, nullptr);
    InitStorage();
    server_ = StartServer({"--listen", "127.0.0.1:0"});
    ASSERT_NE(server_, nullptr);
  }

  // The calls the server's request log holds, in order, from the `from`th
  // on, each as the method and its request ("AdminService/RemoveCluster
  // {"clusterId":"c1"}"), the version queries left out.
  std::vector<std::string> LoggedCalls(std::size_t from = 0) const {
    constexpr std::string_view kCalling = " calling...";
    std::vector<std::string> calls;
    for (const nlohmann::json& record : Records(server_->Stdout())) {
      const std::string event = record.value("ev", "");
      if (!event.ends_with(kCalling) || event.starts_with("VersionService/")) continue;
      std::string call = event.substr(0, event.size() - kCalling.size());
      if (record.contains("detail")) call += " " + record["detail"].value("request", "");
      calls.push_back(std::move(call));
    }
    calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(std::min(from, calls.size())));
    return calls;
  }

  std::unique_ptr<SimulatedFleet> fleet_;
  std::unique_ptr<ProgramProcess> server_;
};

}  // namespace qavo::test
