// Test support for qavo-server as a process in front of a simulated fleet
// run by yorn-sim as a process: the fleet generated and served on loopback,
// its machines stored as the server's agents, calls of the client API over
// the server's socket, and the fleet's control endpoint.
//
// Thread-safety: test code; one thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/client_context.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "server_fixture_testing.h"

namespace qavo::test {

// The answer's status code and body of an HTTP request to a loopback port.
struct HttpAnswer {
  int status = 0;
  std::string body;
};

inline HttpAnswer HttpRequest(int port, const std::string& method, const std::string& path,
                              const std::string& body = "") {
  const std::string answer = HttpExchange(
      port, method + " " + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n" +
                "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  HttpAnswer parsed;
  if (answer.starts_with("HTTP/1.1 ")) parsed.status = std::stoi(answer.substr(9, 3));
  if (const auto end = answer.find("\r\n\r\n"); end != std::string::npos) parsed.body = answer.substr(end + 4);
  return parsed;
}

class FleetServerFixture : public ServerFixture {
 protected:
  void TearDown() override {
    fleet_.reset();  // killed before its folder goes
    ServerFixture::TearDown();
  }

  // Generates a fleet with the `yorn-sim gen` options `generate`, serves
  // it, and, with `store_agents`, writes a state file that holds its
  // machines as agents.
  void StartFleet(const std::vector<std::string>& generate, bool store_agents = true) {
    std::vector<std::string> gen{"gen", "-o", (work() / "fleet.json").string()};
    gen.insert(gen.end(), generate.begin(), generate.end());
    const auto generator = std::make_unique<ProgramProcess>(YORN_SIM_PROGRAM, gen, work() / "yorn-sim-gen");
    const std::optional<int> generated = generator->WaitFor(kProgramLimit);
    ASSERT_TRUE(generated && WIFEXITED(*generated) && WEXITSTATUS(*generated) == 0) << generator->Stderr();

    const std::filesystem::path port_file = work() / "control.port";
    fleet_ = std::make_unique<ProgramProcess>(
        YORN_SIM_PROGRAM,
        std::vector<std::string>{"serve", "--fleet", (work() / "fleet.json").string(), "--host", "127.0.0.1",
                                 "--control-port", "0", "--control-port-file", port_file.string()},
        work() / "yorn-sim");
    const auto end = std::chrono::steady_clock::now() + kProgramLimit;
    while (ReadFile(port_file).empty() && std::chrono::steady_clock::now() < end && !fleet_->WaitFor({})) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(ReadFile(port_file).empty()) << fleet_->Stderr();
    control_port_ = std::stoi(ReadFile(port_file));

    const nlohmann::json machines = nlohmann::json::parse(Control("GET", "/machines").body);
    nlohmann::json agents = nlohmann::json::object();
    for (const nlohmann::json& machine : machines) {
      machine_ids_.push_back(machine["id"]);
      machine_ports_.push_back(machine["port"]);
      agents[machine["id"].get<std::string>()] = {{"Spec", {{"host", "127.0.0.1"}, {"port", machine["port"]}}}};
    }
    const nlohmann::json state = {{"Version", 6},
                                  {"Agents", agents},
                                  {"Clusters", nlohmann::json::object()},
                                  {"Partitions", nlohmann::json::object()},
                                  {"Allocations", nlohmann::json::object()},
                                  {"Users", nlohmann::json::object()}};
    if (store_agents) WriteFile(work() / "qavo-server.json", state.dump());
  }

  // A request to the fleet's control endpoint.
  HttpAnswer Control(const std::string& method, const std::string& path, const std::string& body = "") const {
    return HttpRequest(control_port_, method, path, body);
  }

  // Switches every machine of the fleet out of fake discovery mode, which
  // the sync link test passes over.
  void LeaveFakeDiscoveryMode() const {
    for (const std::string& machine : machine_ids_) {
      const HttpAnswer set = Control("POST", "/machines/" + machine + "/override", R"({"discovery_mode": "DM_ZRDA"})");
      ASSERT_EQ(set.status, 200) << set.body;
    }
  }

  // Makes `method` of `machine` fail with `code` (gRPC), or answer without
  // the reply's `omit`ted parts.
  void SetFault(const std::string& machine, const std::string& method, int code,
                const std::vector<std::string>& omit = {}) const {
    nlohmann::json rule = {{"machine", machine}, {"method", method}, {"code", code}, {"message", "simulated failure"}};
    if (!omit.empty()) rule["omit"] = omit;
    const HttpAnswer set = Control("POST", "/faults", rule.dump());
    ASSERT_EQ(set.status, 200) << set.body;
  }

  // A call's context with a deadline well beyond any call's need.
  static std::unique_ptr<grpc::ClientContext> CallContext() {
    auto context = std::make_unique<grpc::ClientContext>();
    context->set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
    return context;
  }

  std::unique_ptr<ProgramProcess> fleet_;
  int control_port_ = 0;
  std::vector<std::string> machine_ids_;
  std::vector<int> machine_ports_;  // of the machines, in the same order
};

}  // namespace qavo::test
