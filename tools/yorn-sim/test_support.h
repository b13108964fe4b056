// Helpers of the simulator's own tests: a generated fleet started on
// ephemeral ports, stubs and call contexts for its machines, and a client of
// its control endpoint.
//
// Thread-safety: as the fleet; stubs may be used from any thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <grpcpp/client_context.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "agent/agent_stubs.h"
#include "yorn-sim/control/control_server.h"
#include "yorn-sim/fleet/fleet.h"
#include "yorn-sim/fleet/generator.h"
#include "yorn.grpc.pb.h"

namespace qavo::yornsim {

// A deadline long enough for any answer of the simulator; tests that expect
// no answer set their own.
inline constexpr std::chrono::seconds kCallDeadline{20};

inline std::unique_ptr<Fleet> StartFleet(const FleetSpec& spec, const FleetOptions& options = {}) {
  auto fleet = Fleet::Start(spec, options);
  EXPECT_TRUE(fleet.has_value()) << (fleet ? "" : fleet.error().message());
  return fleet ? std::move(*fleet) : nullptr;
}

inline std::unique_ptr<Fleet> StartGeneratedFleet(int domains, int machines_per_domain,
                                                  DomainTopology topology = DomainTopology::kMesh,
                                                  int platform = yorngrpc::PT_QCUM_P2) {
  GeneratorOptions options;
  options.domains = domains;
  options.machines_per_domain = machines_per_domain;
  options.topology = topology;
  options.platform = platform;
  return StartFleet(GenerateFleet(options));
}

inline std::shared_ptr<grpc::Channel> ChannelTo(Fleet& fleet, std::string_view machine) {
  auto address = fleet.Address(machine);
  EXPECT_TRUE(address.has_value());
  grpc::ChannelArguments arguments;
  // Each stub gets a connection of its own, so that a stopped listener is
  // seen by new stubs at once.
  arguments.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  return grpc::CreateCustomChannel(address.value_or(""), grpc::InsecureChannelCredentials(), arguments);
}

template <typename Service>
std::unique_ptr<typename Service::Stub> StubTo(Fleet& fleet, std::string_view machine) {
  return Service::NewStub(ChannelTo(fleet, machine));
}

// The project's stubs of every agent service of one machine, on one channel.
inline AgentStubs AgentTo(Fleet& fleet, std::string_view machine) {
  return AgentStubs::ForChannel(ChannelTo(fleet, machine));
}

inline std::unique_ptr<grpc::ClientContext> CallContext(std::chrono::milliseconds deadline = kCallDeadline) {
  auto context = std::make_unique<grpc::ClientContext>();
  context->set_deadline(std::chrono::system_clock::now() + deadline);
  return context;
}

// The control endpoint of a running fleet, with a client.
class ControlEndpoint {
 public:
  explicit ControlEndpoint(Fleet& fleet) {
    auto server = ControlServer::Start(fleet, "127.0.0.1", 0);
    EXPECT_TRUE(server) << (server ? "" : server.error().message());
    if (!server) return;
    server_ = std::move(*server);
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
  }

  // The reply's status and JSON body; status 0 when there was no reply.
  std::pair<int, nlohmann::json> Send(const std::string& method, const std::string& path,
                                      const std::string& body = "") {
    if (!client_) return {0, nullptr};
    httplib::Result result = method == "GET"      ? client_->Get(path)
                             : method == "DELETE" ? client_->Delete(path)
                                                  : client_->Post(path, body, "application/json");
    if (!result) return {0, nullptr};
    return {result->status, nlohmann::json::parse(result->body, nullptr, false)};
  }

  int Post(const std::string& path, const std::string& body = "") { return Send("POST", path, body).first; }

  int port() const { return server_ ? server_->port() : 0; }

 private:
  std::unique_ptr<ControlServer> server_;
  std::unique_ptr<httplib::Client> client_;
};

}  // namespace qavo::yornsim
