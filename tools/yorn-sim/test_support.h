// Helpers of the simulator's own tests: a generated fleet started on
// ephemeral ports, and stubs and call contexts for its machines.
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

#include "yorn-sim/fleet.h"
#include "version.grpc.pb.h"
#include "yorn-sim/generator.h"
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

// Stubs of every service of one machine, on one channel.
struct AgentStubs {
  explicit AgentStubs(const std::shared_ptr<grpc::Channel>& channel)
      : info(yorngrpc::InfoService::NewStub(channel)),
        status(yorngrpc::StatusService::NewStub(channel)),
        qcu(yorngrpc::QcuService::NewStub(channel)),
        qcuof(yorngrpc::ServiceService::NewStub(channel)),
        gateway(yorngrpc::GatewayService::NewStub(channel)),
        traffic(yorngrpc::TrafficService::NewStub(channel)),
        version(yorngrpc::VersionService::NewStub(channel)) {}

  std::unique_ptr<yorngrpc::InfoService::Stub> info;
  std::unique_ptr<yorngrpc::StatusService::Stub> status;
  std::unique_ptr<yorngrpc::QcuService::Stub> qcu;
  std::unique_ptr<yorngrpc::ServiceService::Stub> qcuof;
  std::unique_ptr<yorngrpc::GatewayService::Stub> gateway;
  std::unique_ptr<yorngrpc::TrafficService::Stub> traffic;
  std::unique_ptr<yorngrpc::VersionService::Stub> version;
};

inline std::unique_ptr<grpc::ClientContext> CallContext(std::chrono::milliseconds deadline = kCallDeadline) {
  auto context = std::make_unique<grpc::ClientContext>();
  context->set_deadline(std::chrono::system_clock::now() + deadline);
  return context;
}

}  // namespace qavo::yornsim
