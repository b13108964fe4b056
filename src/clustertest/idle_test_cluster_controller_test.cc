// The stand-in cluster-test controller answers as a controller that has
// never run a test, and refuses to start one.
#include "clustertest/idle_test_cluster_controller.h"

#include <gtest/gtest.h>

#include "model/error_kinds.h"

namespace qavo {
namespace {

TEST(IdleTestClusterControllerTest, NeverRunsATest) {
  const TestClusterControllerPtr controller = NewIdleTestClusterController();
  const TestClusterRunStatus status = controller->GetTestStatus();
  EXPECT_EQ(status.reply.test_state(), yorngrpc::TCS_UNDEFINED);
  // The controller never sets the cluster ID, so the protobuf default, an empty string, is read.
  EXPECT_EQ(status.reply.cluster_id(), "");
  ASSERT_TRUE(status.error);
  EXPECT_EQ(status.error->message(), "no test results found. Please start a test first");

  yorngrpc::TestClusterStartRequest request;
  request.set_cluster_id("c1");
  const fabric::Cluster cluster(fabric::GatewayLinkDomainTopology::LOOPED, {});
  // The controller ignores all three arguments; the cluster without domains and the empty agent
  // records only satisfy the signature.
  const Result<void> started = controller->StartTest(request, cluster, {});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(), "cluster tests are not available");
  // Is looks through the wrap, so a caller can tell this refusal by its kind and need not compare
  // the text checked above.
  EXPECT_TRUE(Is(started.error(), ErrNotImplemented));
  // The refused start must leave no trace: the state reads as it did before.
  EXPECT_EQ(controller->GetTestStatus().reply.test_state(), yorngrpc::TCS_UNDEFINED);

  const Result<void> stopped = controller->StopTest();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(), "no test is running. Nothing to stop");
}

}  // namespace
}  // namespace qavo
