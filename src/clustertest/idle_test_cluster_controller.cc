/*
 * Answers status, start and stop with fixed results and keeps no state, so a refused start leaves
 * the next status reading as it was.
 */
#include "clustertest/idle_test_cluster_controller.h"

#include "model/error_kinds.h"

namespace qavo {
namespace {

class IdleTestClusterController final : public TestClusterController {
 public:
  TestClusterRunStatus GetTestStatus() override {
    yorngrpc::TestClusterStatusReply reply;
    reply.set_test_state(yorngrpc::TCS_UNDEFINED);
    return {.reply = std::move(reply), .error = Error("no test results found. Please start a test first")};
  }

  Result<void> StartTest(yorngrpc::TestClusterStartRequest&, const fabric::Cluster&, const AgentStates&) override {
    // The wrap keeps ErrNotImplemented findable with Is, while message() gives only the outer
    // text, without the cause.
    return Fail(Error::Wrap("cluster tests are not available", Error::Of(ErrNotImplemented)));
  }

  Result<void> StopTest() override { return Fail(Error("no test is running. Nothing to stop")); }
};

}  // namespace

TestClusterControllerPtr NewIdleTestClusterController() { return std::make_unique<IdleTestClusterController>(); }

}  // namespace qavo
