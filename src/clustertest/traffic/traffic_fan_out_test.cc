// Traffic tests of many partitions on an executor of one slot, against fake
// machines that hold every status reply until the replies of all the
// partitions are waiting: the tests can only end if no partition holds the
// slot while it waits for its machines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "clustertest/traffic/cluster_gw_traffic_check.h"
#include "clustertest/traffic/cluster_traffic_check.h"
#include "testing/mocks/mock_agent_testing.h"
#include "testing/mocks/mock_yorn_testing.h"
#include "testing/mocks/recording_logger_testing.h"
#include "testing/process/wait_until_testing.h"
#include "yorn.pb.h"

namespace qavo {
namespace {

using namespace std::chrono_literals;
using ::testing::NiceMock;

// Holds the replies that pass it until `until` of them wait, then lets
// them all go, and later ones through. Open lets everything go at once.
class ReplyGate {
 public:
  explicit ReplyGate(std::size_t until) : until_(until) {}

  void Pass(std::function<void()> reply) {
    std::unique_lock lock(mu_);
    if (open_) {
      lock.unlock();
      return reply();
    }
    held_.push_back(std::move(reply));
    most_held_ = std::max(most_held_, held_.size());
    if (held_.size() < until_) return;
    lock.unlock();
    Open();
  }

  void Open() {
    std::vector<std::function<void()>> released;
    {
      std::lock_guard lock(mu_);
      open_ = true;
      released.swap(held_);
    }
    for (std::function<void()>& reply : released) reply();
  }

  std::size_t MostHeld() const {
    std::lock_guard lock(mu_);
    return most_held_;
  }

 private:
  const std::size_t until_;
  mutable std::mutex mu_;
  bool open_ = false;                        // guarded by mu_
  std::vector<std::function<void()>> held_;  // guarded by mu_
  std::size_t most_held_ = 0;                // guarded by mu_
};

// A machine whose traffic, QCU-link or gateway, has ended well on QCUs 0
// and 1, and whose every other call succeeds; its status replies pass the
// gate.
class GatedTrafficAgent : public test::MockAgent {
 public:
  GatedTrafficAgent(AgentID id, ReplyGate& gate) : MockAgent(std::move(id)), gate_(gate) {}

  void AsyncGetTrafficStatus(const Context&, Completion<yorngrpc::TrafficStatusReply> done) override {
    yorngrpc::TrafficStatusReply reply;
    for (std::uint32_t hw_id : {0u, 1u}) {
      yorngrpc::TrafficStatusReply::Qcu& qcu = *reply.add_qcus();
      qcu.set_qcu_hw_id(hw_id);
      qcu.mutable_status()->set_state(yorngrpc::TrafficQcuStatus::SUCCESS);
    }
    gate_.Pass([done = std::move(done), reply = std::move(reply)] { done(reply); });
  }

  void AsyncGetGwTrafficStatus(const Context&, yorngrpc::GwTrafficStatusRequest request,
                               Completion<yorngrpc::GwTrafficStatusReply> done) override {
    yorngrpc::GwTrafficStatusReply reply;
    for (const auto& [hw_id, asked] : request.qcus()) {
      yorngrpc::GwTrafficStatusReply::Status& status = (*reply.mutable_qcu_statuses())[hw_id];
      status.set_state(yorngrpc::GwTrafficStatusReply::Status::SUCCESS);
      status.set_output("{}");
    }
    gate_.Pass([done = std::move(done), reply = std::move(reply)] { done(reply); });
  }

 private:
  ReplyGate& gate_;
};

// The outcomes handed to the receivers it gives out, from any thread.
template <typename Outcome>
class CollectedOutcomes {
 public:
  std::function<void(Outcome)> Receiver() {
    return [this](Outcome outcome) {
      std::lock_guard lock(mu_);
      outcomes_.push_back(std::move(outcome));
    };
  }

  std::size_t Count() const {
    std::lock_guard lock(mu_);
    return outcomes_.size();
  }

  std::vector<Outcome> All() const {
    std::lock_guard lock(mu_);
    return outcomes_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Outcome> outcomes_;  // guarded by mu_
};

// A fabric core of fake machines whose executor has a single slot.
class OneSlotYorn : public NiceMock<MockYorn> {
 public:
  Executor& executor() const override { return executor_; }

 private:
  mutable Executor executor_{1};
};

class TrafficFanOutTest : public ::testing::Test {
 protected:
  static constexpr int kPartitions = 8;

  // Machines m0, m1, ... whose replies wait at a gate for `held` replies.
  void MakeMachines(int machines, std::size_t held) {
    gate_.emplace(held);
    for (int i = 0; i < machines; ++i) {
      const AgentID id("m" + std::to_string(i));
      agents_[id] = std::make_shared<NiceMock<GatedTrafficAgent>>(id, *gate_);
    }
    ON_CALL(yorn_, GetAgentByID).WillByDefault([this](const AgentID& id) -> Result<AgentPtr> {
      return agents_.at(id);
    });
  }

  // One segment of QCUs 0 and 1 of each machine named.
  fabric::Partition PartitionOf(const std::vector<int>& machines) const {
    fabric::QcuLinkSegment segment;
    for (const int machine : machines) {
      const AgentDetails details = agents_.at(AgentID("m" + std::to_string(machine)))->Details().details;
      for (const int hw_id : {0, 1}) segment.qcus.emplace_back(details, hw_id, 0);
    }
    fabric::Partition partition;
    partition.qcu_link_segments.push_back(std::move(segment));
    return partition;
  }

  // Waits for every partition to end; opens the gate on the way out so
  // that runs stuck behind it end before the fixture goes.
  template <typename Outcome>
  void ExpectAllEnded(const CollectedOutcomes<Outcome>& outcomes) {
    const auto all_ended = [&] { return outcomes.Count() == static_cast<std::size_t>(kPartitions); };
    EXPECT_TRUE(test::WaitUntil(all_ended, 30s))
        << outcomes.Count() << " ended; " << gate_->MostHeld() << " replies were held at once";
    gate_->Open();
    EXPECT_TRUE(test::WaitUntil(all_ended, 30s));
  }

  test::RecordingLogger log_;
  std::optional<ReplyGate> gate_;
  std::map<AgentID, AgentPtr> agents_;
  OneSlotYorn yorn_;
};

TEST_F(TrafficFanOutTest, QcuLinkTrafficPartitionsWaitForTheirMachinesAtOnce) {
  MakeMachines(kPartitions, kPartitions);
  CollectedOutcomes<TrafficRunOutcome> outcomes;
  for (int i = 0; i < kPartitions; ++i) {
    StartTestTrafficPartition(Context::Background(), *log_.logger(), yorn_, PartitionOf({i}),
                              TrafficRunTimings{.poll_period = {}}, outcomes.Receiver());
  }
  ExpectAllEnded(outcomes);
  EXPECT_EQ(gate_->MostHeld(), static_cast<std::size_t>(kPartitions));
  for (const TrafficRunOutcome& outcome : outcomes.All()) {
    EXPECT_FALSE(outcome.err) << outcome.err->message();
    EXPECT_TRUE(outcome.status.Success());
  }
}

TEST_F(TrafficFanOutTest, GatewayTrafficPairsWaitForTheirMachinesAtOnce) {
  // Both machines of every pair are asked at each poll.
  MakeMachines(2 * kPartitions, 2 * kPartitions);
  CollectedOutcomes<GwTrafficPairOutcome> outcomes;
  GwTrafficTimings timings;
  timings.poll_period = {};
  for (int i = 0; i < kPartitions; ++i) {
    const fabric::GwTrafficPartition pair{.x_agent = AgentID("m" + std::to_string(2 * i)),
                                          .y_agent = AgentID("m" + std::to_string(2 * i + 1)),
                                          .partition = PartitionOf({2 * i, 2 * i + 1})};
    StartTestGwTrafficPartition(Context::Background(), *log_.logger(), yorn_, pair, true, timings, outcomes.Receiver());
  }
  ExpectAllEnded(outcomes);
  EXPECT_EQ(gate_->MostHeld(), static_cast<std::size_t>(2 * kPartitions));
  for (const GwTrafficPairOutcome& outcome : outcomes.All()) {
    EXPECT_FALSE(outcome.error) << outcome.error->message();
    EXPECT_TRUE(outcome.status.Success());
  }
}

}  // namespace
}  // namespace qavo
