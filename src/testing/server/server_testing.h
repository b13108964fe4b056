// Test support of the service object: gMock stand-ins for its
// collaborators (the fabric core, the partition controller, the
// cluster-test controller and autodiscovery) and the inputs of a server
// made over them. Tests set actions on the fakes for the calls they care
// about; every other call answers gMock's default (empty registry, nothing
// discovered, no test run, success).
//
// Thread-safety: test code; expectations are set before the calls they
// govern.
#pragma once

#include <gmock/gmock.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <grpcpp/support/status_code_enum.h>
#include <gtest/gtest.h>

#include "server/pipeline/error_mapping.h"
#include "server/server.h"
#include "testing/mocks/mock_auto_discovery_testing.h"
#include "testing/mocks/mock_controller_testing.h"
#include "testing/mocks/mock_test_cluster_controller_testing.h"
#include "testing/mocks/mock_yorn_testing.h"
#include "testing/model/fabric_testing.h"
#include "testing/model/storage_testing.h"

namespace qavo::test {

struct ServerFakes {
  ServerFakes() { MakeNextFakes(); }

  // The inputs of a non-secure server over `storage` and these fakes,
  // without a service-discovery file or autodiscovery interfaces. The
  // inputs hand over the cluster-test controller and autodiscovery that the
  // pointers below name, which the server made from them then owns; the
  // next call makes new ones.
  ServerInputs Inputs(Storage& storage, ServerMetrics& metrics, LoggerPtr logger) {
    if (!next_test_cluster_controller_) MakeNextFakes();
    return {.storage = storage,
            .yorn = yorn,
            .controller = controller,
            .metrics = metrics,
            .logger = std::move(logger),
            .version = "1.18.0",
            .ignore_agent_version = false,
            .autodiscovery_listen_interfaces = {},
            .prometheus_sd_config_file = "",
            .secure = false,
            .traffic_timings = {},
            .credentials = nullptr,
            .test_cluster_controller = std::move(next_test_cluster_controller_),
            .autodiscovery = std::move(next_autodiscovery_)};
  }

  ::testing::NiceMock<MockYorn> yorn;
  ::testing::NiceMock<MockController> controller;
  // Those that the next inputs hand over, or those of the last inputs made
  // once handed over (then owned by their server). Never null, so that a
  // test can set expectations before its server exists.
  ::testing::NiceMock<MockTestClusterController>* test_cluster_controller = nullptr;
  ::testing::NiceMock<MockAutoDiscoveryService>* autodiscovery = nullptr;

 private:
  void MakeNextFakes() {
    next_test_cluster_controller_ = std::make_unique<::testing::NiceMock<MockTestClusterController>>();
    test_cluster_controller = next_test_cluster_controller_.get();
    next_autodiscovery_ = std::make_unique<::testing::NiceMock<MockAutoDiscoveryService>>();
    autodiscovery = next_autodiscovery_.get();
  }

  std::unique_ptr<::testing::NiceMock<MockTestClusterController>> next_test_cluster_controller_;
  std::unique_ptr<::testing::NiceMock<MockAutoDiscoveryService>> next_autodiscovery_;
};

// A stored cluster that a server's start-up can resolve partitions in: the
// cluster "c1" of `fixture` and its agents a0, a1, ... at 10.0.0.1:50051,
// 10.0.0.2:50052, ..., with the fabric core of `fakes` answering every
// inspection with the agents' self-descriptions.
inline void StoreResolvableCluster(Storage& storage, ServerFakes& fakes,
                                   const fabric_testing::ClusterFixture& fixture) {
  const int agents = static_cast<int>(fixture.infos.size());
  for (int i = 0; i < agents; ++i) {
    ASSERT_TRUE(storage.InsertAgent(AgentID(fabric_testing::AgentName(i)),
                                    Agent("10.0.0." + std::to_string(i + 1), 50051 + static_cast<std::uint32_t>(i))));
  }
  ClusterState cluster;
  cluster.spec.emplace();
  *cluster.spec = fixture.stored.spec();
  ASSERT_TRUE(storage.InsertCluster(ClusterID(fixture.stored.id()), cluster));
  ON_CALL(fakes.yorn, InspectAgents)
      .WillByDefault(::testing::Return(AgentInspection{.infos = fixture.infos, .statuses = {}}));
}

// A partition of the first two QCUs of domain 0 of `cluster` in the
// allocation `allocation`: DNC routing, one KXD.
inline PartitionState ResolvablePartition(const std::string& cluster, const std::string& allocation,
                                          yorngrpc::PartitionReadyState ready) {
  PartitionState partition = Partition(cluster, ready);
  partition.spec->set_allocation_id(allocation);
  partition.spec->set_qculink_routing_type(yorngrpc::QRT_DNC);
  partition.spec->set_gw_routing_type(yorngrpc::GRT_DEFAULT);
  partition.spec->set_num_kxds(1);
  for (std::uint32_t position = 0; position < 2; ++position) {
    yorngrpc::PartitionQcu& qcu = *partition.spec->add_qcus();
    qcu.set_topology_id(position);
    qcu.set_routing_id(position);
  }
  return partition;
}

// The status code a client sees for a handler's error.
inline grpc::StatusCode CallCode(const Error& error) {
  return static_cast<grpc::StatusCode>(ToGrpcError(error).code().value_or(grpc::StatusCode::OK));
}

}  // namespace qavo::test
