// The execution of one test: the verdict and the reply's fields, the texts
// of types without a test, and the errors of fabric tests passed on
// unchanged.
#include "clustertest/test_driver.h"

#include <gmock/gmock.h>
#include <grpcpp/support/status.h>
#include <gtest/gtest.h>

#include "agent/grpc_errors.h"
#include "base/error/status_error.h"
#include "model/error_kinds.h"
#include "testing/mocks/mock_yorn_testing.h"
#include "testing/mocks/recording_logger_testing.h"

namespace qavo {
namespace {

using ::testing::NiceMock;
using ::testing::Return;

// The domains are value-initialized: no QCUs, and a topology that reads as UNDEFINED. That is
// enough for tests that look only at the number of domains or expect a refusal.
fabric::Cluster ClusterOfDomains(int domains) {
  return fabric::Cluster(fabric::GatewayLinkDomainTopology::LINE, std::vector<fabric::QcuLinkDomain>(domains));
}

// Takes an int so that a test can also ask for numbers without an enum name, such as 12.
yorngrpc::TestClusterRequest Request(int type) {
  yorngrpc::TestClusterRequest request;
  request.set_cluster_id("c1");
  request.set_test(static_cast<yorngrpc::TestClusterType>(type));
  return request;
}

class TestDriverTest : public testing::Test {
 protected:
  // Goes through the wrapper, not the driver alone, so verdict, duration and error passing are
  // covered together.
  Result<yorngrpc::TestClusterReply> Run(int type, int domains = 1) {
    return RunClusterTestWrapper(Context::Background(), *log_.logger(), yorn_, Request(type), ClusterOfDomains(domains),
                                 ClusterTestTimings{});
  }

  test::RecordingLogger log_;
  // NiceMock keeps calls without an expectation quiet and gives them default values, so a fabric
  // test sees no agents unless a test sets replies.
  NiceMock<MockYorn> yorn_;
};

TEST_F(TestDriverTest, TypesWithoutATestFail) {
  struct Case {
    int type;
    std::string text;
    const ErrorKind* kind;
  };
  // A named value appears in the text by its name, an unnamed one by its number.
  const Case kCases[] = {
      {yorngrpc::TCT_UNDEFINED, "test \"TCT_UNDEFINED\" is unknown", &ErrEntityIsNotFound},
      {12, "test \"12\" is unknown", &ErrEntityIsNotFound},
  };
  for (const Case& c : kCases) {
    const Result<yorngrpc::TestClusterReply> reply = Run(c.type);
    ASSERT_FALSE(reply) << c.text;
    EXPECT_EQ(reply.error().message(), c.text);
    // The kind must survive the wrapping, because callers can test for it without comparing texts.
    EXPECT_TRUE(Is(reply.error(), *c.kind)) << c.text;
  }
}

TEST_F(TestDriverTest, TrafficRunsTheTrafficTest) {
  // Domains without a topology cannot be tested at all.
  const Result<yorngrpc::TestClusterReply> refused = Run(yorngrpc::TCT_TRAFFIC);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "unsupported cluster qculinkdomain topology 'UNDEFINED'");
  // The start is logged although the test was refused. The count is taken before the second run
  // below, which logs the same event again.
  EXPECT_EQ(log_.Events("test_cluster_traffic").size(), 1u);

  // A mesh domain without QCUs tests nothing, which passes.
  const fabric::Cluster empty(fabric::GatewayLinkDomainTopology::LINE,
                              {fabric::QcuLinkDomain{fabric::QcuLinkDomainTopology::MESH, {}, Platform::QCUMP2}});
  // Calls the wrapper directly, since Run() can only build domains without a topology.
  const Result<yorngrpc::TestClusterReply> reply = RunClusterTestWrapper(
      Context::Background(), *log_.logger(), yorn_, Request(yorngrpc::TCT_TRAFFIC), empty, ClusterTestTimings{});
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_TRUE(reply->passed());
  EXPECT_EQ(reply->result().summary(), "Traffic test passed");
  EXPECT_EQ(reply->result().num_passed(), 0u);
}

TEST_F(TestDriverTest, GatewayTrafficOnOneDomainIsSkippedAndPasses) {
  // One domain is below the minimum of two, so the driver answers with the skipped record and the
  // fabric test does not run.
  const Result<yorngrpc::TestClusterReply> reply = Run(yorngrpc::TCT_GW_TRAFFIC);
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->passed());
  EXPECT_EQ(reply->test(), yorngrpc::TCT_GW_TRAFFIC);
  EXPECT_EQ(reply->result().summary(), "GW Traffic test skipped");
  EXPECT_GE(reply->duration(), 0.0);
  // Two domains without machines have no pair to test, and nothing fails.
  const Result<yorngrpc::TestClusterReply> no_pairs = Run(yorngrpc::TCT_GW_TRAFFIC, 2);
  ASSERT_TRUE(no_pairs) << no_pairs.error().message();
  EXPECT_EQ(no_pairs->result().summary(), "GW Traffic test passed");
}

TEST_F(TestDriverTest, FabricTestErrorsPassUnchanged) {
  const Error cancelled = StatusError(grpc::Status(grpc::StatusCode::CANCELLED, "Agent a1: stopped"));
  // One agent, a1, with no reply and the cancelled status as its error.
  AgentReplies<yorngrpc::NetInterfaceStatusReply> nics{{AgentID("a1")}, {std::nullopt}, {cancelled}};
  ON_CALL(yorn_, GetNetInterfaceStatus).WillByDefault(Return(nics));
  const Result<yorngrpc::TestClusterReply> reply = Run(yorngrpc::TCT_PFC_SETTINGS);
  ASSERT_FALSE(reply);
  EXPECT_TRUE(IsStatusError(reply.error()));
  // 1 is gRPC's number for CANCELLED. It must still be readable after the converter and the
  // wrapper, or a stopped run would look like a failed one.
  EXPECT_EQ(reply.error().code(), 1);
  EXPECT_EQ(log_.Events("test_cluster_pfc_settings").size(), 1u);
}

TEST_F(TestDriverTest, VerdictFollowsFailures) {
  // A cluster without agents: the PFC test has nothing to check and passes.
  const Result<yorngrpc::TestClusterReply> reply = Run(yorngrpc::TCT_PFC_SETTINGS);
  ASSERT_TRUE(reply);
  // With zero failed items the verdict is passed; the number of passed items plays no part in it.
  EXPECT_TRUE(reply->passed());
  EXPECT_EQ(reply->result().summary(), "All PFC settings as expected");
  EXPECT_EQ(reply->test(), yorngrpc::TCT_PFC_SETTINGS);
}

}  // namespace
}  // namespace qavo
