/*
 * Checks the link status queries of core_ against a test fleet of two machines. The tests name
 * link ends or a partition, ask through core_, and compare the stored keys, the errors and the
 * number of queries each machine received. The expected sizes rest on ten links per QCU, and a key
 * reads agent:QCU:link. Faults set on a machine provide the errors and the answer that never
 * comes.
 */
#include <grpcpp/support/status.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>

#include "fabric/links/qcu_link_result.h"
#include "testing/fleet/fleet_core_testing.h"
#include "testing/process/wait_until_testing.h"
#include "yorn.pb.h"

namespace qavo {
namespace {

using std::chrono::seconds;
using test::Machine;

class LinkStatusTest : public test::FleetCoreTest {
 protected:
  void SetUp() override { StartFleet(2); }

  // Takes the agent's details from the running fleet, so the ends lead to machines that really
  // answer.
  fabric::QcuLinkPort PortOf(int machine, std::uint32_t hw_id, std::string link) const {
    return {DetailsOf(Machine(machine)), hw_id, std::move(link)};
  }
};

TEST_F(LinkStatusTest, BothEndsOfEveryConnection) {
  const std::vector<fabric::QcuLinkConnection> links = {
      {PortOf(0, 0, "2A"), PortOf(0, 1, "2A")},
      {PortOf(0, 1, "0B"), PortOf(1, 0, "0C")},
  };
  const PortLinkStatusResult result = core_->GetQcuPortLinkStatuses(Context::Background(), links);
  ASSERT_FALSE(result.error.has_value()) << result.error->message();
  // Every link of each QCU named by an end: d0-m0's QCUs 0 and 1, d0-m1's 0.
  EXPECT_EQ(result.statuses.size(), 30u);
  EXPECT_EQ(result.statuses.count("d0-m0:0:2A"), 1u);
  // No end names 3C: it is there because a reply stores all links of the QCU. QCU 1 of d0-m1 is no
  // end of a connection and so stays out.
  EXPECT_EQ(result.statuses.count("d0-m1:0:3C"), 1u);
  EXPECT_EQ(result.statuses.count("d0-m1:1:0B"), 0u);
  // Untrained links: disabled and down.
  EXPECT_FALSE(fabric::NewQcuLinkResult(result.statuses, links[1]).Ready());
  // Machine 0 holds three of the four ends. Two of them lie on QCU 1, which is asked twice but
  // stored once.
  EXPECT_EQ(Received(Machine(0), "QcuService/GetQCUStatus"), 3u);  // one per end
}

TEST_F(LinkStatusTest, AQcuMissingFromTheReplyAddsNothingAndAnAgentErrorIsReturned) {
  // The reply holds no QCU 7, so the ten statuses expected below all come from d0-m1's QCU 0.
  const std::vector<fabric::QcuLinkConnection> links = {{PortOf(0, 7, "2A"), PortOf(1, 0, "2A")}};
  PortLinkStatusResult result = core_->GetQcuPortLinkStatuses(Context::Background(), links);
  ASSERT_FALSE(result.error.has_value());
  EXPECT_EQ(result.statuses.size(), 10u);

  SetFault(Machine(1), "QcuService/GetQCUStatus", grpc::INTERNAL);
  result = core_->GetQcuPortLinkStatuses(Context::Background(), links);
  ASSERT_TRUE(result.error.has_value());
  EXPECT_EQ(result.error->message(), "(Agent d0-m1: get_qcu_status: simulated failure)");
}

TEST_F(LinkStatusTest, QcuStatusesAskEachAgentOnce) {
  const fabric::Partition partition = PartitionOf({{Machine(0), 0}, {Machine(0), 1}, {Machine(0), 3}, {Machine(1), 2}});
  const auto statuses = core_->GetQcuPortStatuses(Context::Background(), partition.GetQcus());
  ASSERT_TRUE(statuses.has_value()) << statuses.error().message();
  // Four QCUs with ten links each. QCU 2 of d0-m0 is in the same agent's reply but wasn't asked
  // for, so it must not appear.
  EXPECT_EQ(statuses->size(), 40u);
  EXPECT_EQ(statuses->count("d0-m0:3:1C"), 1u);
  EXPECT_EQ(statuses->count("d0-m0:2:1C"), 0u);
  // Three of the QCUs share this agent and its single reply.
  EXPECT_EQ(Received(Machine(0), "QcuService/GetQCUStatus"), 1u);
  EXPECT_EQ(Received(Machine(1), "QcuService/GetQCUStatus"), 1u);

  SetFault(Machine(1), "QcuService/GetQCUStatus", grpc::INTERNAL);
  // Unlike the snapshot, this query returns an error in place of the statuses, with no partial
  // result.
  EXPECT_EQ(core_->GetQcuPortStatuses(Context::Background(), partition.GetQcus()).error().message(),
            "(Agent d0-m1: get_qcu_status: simulated failure)");
}

// The started snapshot returns once its questions are out: a machine that
// holds its answer keeps only the snapshot's completion waiting, and
// cancelling ends it with the cancellation and the statuses stored so far.
TEST_F(LinkStatusTest, AStartedSnapshotReturnsBeforeItsAgentsAnswer) {
  SetFault(Machine(1), "QcuService/GetQCUStatus", grpc::OK, {}, /*hang=*/true);
  const std::vector<fabric::QcuLinkConnection> links = {{PortOf(0, 0, "2A"), PortOf(1, 0, "2A")}};
  const Context ctx = Context::Background().WithCancel();
  std::mutex mu;
  std::optional<PortLinkStatusResult> snapshot;  // guarded by mu
  core_->StartGetQcuPortLinkStatuses(ctx, links, [&](PortLinkStatusResult result) {
    std::lock_guard lock(mu);
    snapshot.emplace(std::move(result));
  });
  // Waits until one machine has answered and the other has received its question, so that the
  // check below finds the snapshot pending because of the held answer.
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        return Answered(Machine(0), "QcuService/GetQCUStatus") == 1 &&
               Received(Machine(1), "QcuService/GetQCUStatus") == 1;
      },
      seconds(30)));
  {
    std::lock_guard lock(mu);
    EXPECT_FALSE(snapshot.has_value());
  }

  ctx.Cancel();
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        std::lock_guard lock(mu);
        return snapshot.has_value();
      },
      seconds(30)));
  // The completion has delivered its one result by now, so the snapshot is read without the lock.
  ASSERT_TRUE(snapshot->error.has_value());
  EXPECT_EQ(snapshot->error->code(), grpc::StatusCode::CANCELLED);
  EXPECT_EQ(snapshot->statuses.size(), 10u);  // d0-m0's QCU 0
  EXPECT_EQ(snapshot->statuses.count("d0-m0:0:2A"), 1u);
}

}  // namespace
}  // namespace qavo
