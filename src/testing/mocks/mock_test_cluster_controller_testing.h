// MockTestClusterController is a gMock cluster-test run controller for the
// tests of the service layer. Until a test sets an action, its status is
// gMock's default (an empty record in state TCS_UNDEFINED, no error) and
// starts and stops succeed.
//
// Thread-safety: as gMock's mocks: calls may come from any thread;
// expectations are set before the calls they govern.
#pragma once

#include <gmock/gmock.h>

#include "clustertest/test_cluster_controller.h"

namespace qavo::test {

class MockTestClusterController : public TestClusterController {
 public:
  MOCK_METHOD(TestClusterRunStatus, GetTestStatus, (), (override));
  MOCK_METHOD(Result<void>, StartTest,
              (yorngrpc::TestClusterStartRequest & request, const fabric::Cluster& cluster, const AgentStates& agents),
              (override));
  MOCK_METHOD(Result<void>, StopTest, (), (override));
};

}  // namespace qavo::test
