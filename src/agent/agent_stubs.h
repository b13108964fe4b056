// The client side of every agent service that the controller calls, bound
// to one connection to one agent. `AgentService` is declared by agents but
// never called, so it has no stub here.
//
// The members are stub interfaces, so a test can put fakes in their place;
// ForChannel fills them with the generated stubs. A stub holds nothing but
// the channel, so making a set costs little.
//
// Thread-safety: the stubs may be called by any number of tasks at once;
// each call is independent. Replacing a member needs outside locking.
#pragma once

#include <memory>

#include "version.grpc.pb.h"
#include "yorn.grpc.pb.h"

namespace qavo {

struct AgentStubs {
  std::unique_ptr<yorngrpc::PingService::StubInterface> ping;
  std::unique_ptr<yorngrpc::InfoService::StubInterface> info;
  std::unique_ptr<yorngrpc::StatusService::StubInterface> status;
  std::unique_ptr<yorngrpc::QcuService::StubInterface> qcu;
  std::unique_ptr<yorngrpc::ServiceService::StubInterface> service;
  std::unique_ptr<yorngrpc::GatewayService::StubInterface> gateway;
  std::unique_ptr<yorngrpc::TrafficService::StubInterface> traffic;
  std::unique_ptr<yorngrpc::MonitoringService::StubInterface> monitoring;
  std::unique_ptr<yorngrpc::VersionService::StubInterface> version;

  // The generated stubs of every service, all calling over `channel`.
  static AgentStubs ForChannel(const std::shared_ptr<grpc::ChannelInterface>& channel);
};

}  // namespace qavo
