// The link step of the configure sequence and the readiness check started:
// each returns once its questions are out, whichever of its calls a machine
// holds, and ends with the cancellation of its context.
#include <gmock/gmock.h>
#include <grpcpp/support/status.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/error/status_error.h"
#include "fabric/requests/partition_qcu_config.h"
#include "fabric/requests/qcu_config_by_agent.h"
#include "testing/fleet/partition_fleet_testing.h"
#include "testing/process/wait_until_testing.h"
#include "yorn/links/link_tuning_overrider.h"
#include "yorn/partition/partition_steps.h"

namespace qavo::test {
namespace {

using namespace std::chrono_literals;

// Starts the link step and the readiness check against a simulated fleet and checks that they stay
// pending while a machine holds a call, then end in failure once their context is cancelled. The
// fixture brings up the fleet and builds the configure requests that the link step needs. A table
// then drives one loop: hang a method on the second machine, start the step, wait for the held
// call, cancel, and compare the error and the log. Each round clears the records first and removes
// its fault last, so the rounds don't affect each other.
class PartitionReadinessTest : public PartitionFleetTest {
 protected:
  void SetUp() override {
    yornsim::GeneratorOptions options;
    options.machines_per_domain = 2;
    // A fatal failure inside the helper leaves only the helper; this wrapper makes SetUp stop as
    // well.
    ASSERT_NO_FATAL_FAILURE(StartPartitionFleet(options));
  }

  // What the configure step sends the machines of `partition`.
  fabric::AgentQcuConfigureRequests RequestsOf(const fabric::Partition& partition) const {
    auto configs =
        fabric::GetPartitionConfig(partition, FleetPlatform(), fabric::ConfigureMode::RELEASE, LinkTuningOverrider());
    // EXPECT is used because ASSERT macros return without a value and so can't stand in a function
    // that returns one.
    EXPECT_TRUE(configs.has_value());
    Result<fabric::AgentQcuConfigureRequests> requests = fabric::GetQcuConfigByAgent(partition, std::move(*configs));
    EXPECT_TRUE(requests.has_value());
    return *std::move(requests);
  }
};

TEST_F(PartitionReadinessTest, StartedStepsReturnBeforeTheirAgentsAnswer) {
  const fabric::Partition partition = ConfigurablePartition({{Machine(0), Machine(1)}});
  const fabric::AgentQcuConfigureRequests requests = RequestsOf(partition);
  const auto configure_links = [&](const Context& ctx, Completion<void> done) {
    // The step keeps references to `partition` and `requests`, so both are declared outside the
    // loop and outlive each run.
    partition_steps::StartConfigureQcuLinks(*core_, ctx, partition, requests, std::move(done));
  };
  const struct {
    const char* name;
    std::function<void(const Context&, Completion<void>)> start;
    // Configured (and attached again) first, the links are ready and the
    // training goes straight on to the ready requests.
    bool configured_first;
    std::string held_method;
    std::string failure_event;  // none when empty
    std::string error_text;
  } kCases[] = {
      {"the link step, held in a status query of the training", configure_links, false, "QcuService/GetQCUStatus",
       "failed to train QCU links", "failed to train QCU links"},
      {"the link step, held in a ready request", configure_links, true, "QcuService/Ready", "failed to get QCUs ready",
       "code = Canceled"},
      {"the readiness check",
       [&](const Context& ctx, Completion<void> done) {
         partition_steps::StartIsPartitionReady(*core_, ctx, partition, std::move(done));
       },
       false, "QcuService/GetQCUStatus", "", "code = Canceled"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.configured_first) {
      ASSERT_TRUE(
          core_->ConfigurePartition(Context::Background(), partition, fabric::ConfigureMode::RELEASE).has_value());
      ASSERT_TRUE(partition_steps::AttachToQcus(*core_, Context::Background(), partition.GetQcusByAgent()).has_value());
    }
    // Cleared after the optional configuring, so that what is counted below comes from the step
    // under test and not from its preparation.
    fleet_->journal().Clear();
    log_.Clear();
    SetFault(Machine(1), c.held_method, grpc::OK, {}, /*hang=*/true);
    const Context ctx = Context::Background().WithCancel();
    std::mutex mu;
    // Empty until the completion has run, which may happen on another thread, hence the lock.
    std::optional<Result<void>> ended;  // guarded by mu
    c.start(ctx, [&](Result<void> outcome) {
      std::lock_guard lock(mu);
      ended.emplace(std::move(outcome));
    });
    // Without this wait the check that nothing has ended could pass merely because the step hadn't
    // reached the held call yet.
    ASSERT_TRUE(WaitUntil([&] { return Received(Machine(1), c.held_method) > 0; }, 30s));
    {
      std::lock_guard lock(mu);
      EXPECT_FALSE(ended.has_value());
    }

    ctx.Cancel();
    ASSERT_TRUE(WaitUntil(
        [&] {
          std::lock_guard lock(mu);
          return ended.has_value();
        },
        30s));
    ASSERT_FALSE(*ended);
    EXPECT_THAT(StatusErrorText(ended->error()), testing::HasSubstr(c.error_text));
    if (!c.failure_event.empty()) {
      EXPECT_EQ(log_.Events(c.failure_event).size(), 1u);
    }
    // The first and third cases hold the same method, and a hang left behind would also catch the
    // calls of later rounds.
    ASSERT_TRUE(fleet_->RemoveFault(Machine(1), c.held_method).has_value());
  }
}

}  // namespace
}  // namespace qavo::test
