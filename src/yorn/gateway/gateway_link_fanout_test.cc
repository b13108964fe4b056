#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/mocks/mock_agent_testing.h"
#include "testing/mocks/mock_yorn_testing.h"
#include "testing/mocks/recording_logger_testing.h"
#include "testing/process/wait_until_testing.h"
#include "yorn.pb.h"
#include "yorn/gateway/gateway_links.h"

namespace qavo {
namespace {

using namespace std::chrono_literals;
using ::testing::NiceMock;

// Where the fake machines' enables wait: while the gate is closed it holds
// each one, unanswered; opening it answers them all and lets later ones
// through.
class EnableGate {
 public:
  void Pass(Completion<void> done) {
    {
      std::lock_guard lock(mu_);
      if (!open_) {
        held_.push_back(std::move(done));
        return;
      }
    }
    done({});
  }

  std::size_t Held() const {
    std::lock_guard lock(mu_);
    return held_.size();
  }

  void Open() {
    std::vector<Completion<void>> held;
    {
      std::lock_guard lock(mu_);
      open_ = true;
      held.swap(held_);
    }
    for (Completion<void>& done : held) done({});
  }

 private:
  mutable std::mutex mu_;
  bool open_ = false;                   // guarded by mu_
  std::vector<Completion<void>> held_;  // guarded by mu_
};

// A machine whose gateway links report up and whose link requests succeed,
// the enables once the gate lets them through; its cable data cannot be
// read, which a bring-up only logs.
class GatedGatewayAgent : public test::MockAgent {
 public:
  GatedGatewayAgent(AgentID id, EnableGate& gate) : MockAgent(std::move(id)), gate_(gate) {}

  void AsyncGatewayConfigureGwLink(const Context&, yorngrpc::GatewayConfigureGwLinkRequest request,
                                   Completion<void> done) override {
    for (const auto& [link, config] : request.gw_links()) {
      if (config.mode() == yorngrpc::GatewayLinkConfig::GWLCM_ENABLED) return gate_.Pass(std::move(done));
    }
    done({});
  }

  void AsyncGatewayConfigureSoftReset(const Context&, yorngrpc::GatewayConfigureGwLinkSoftResetRequest,
                                      Completion<void> done) override {
    done({});
  }

  void AsyncGetGatewayStatus(const Context&, Completion<yorngrpc::GatewayStatusReply> done) override {
    yorngrpc::GatewayStatusReply reply;
    for (const char* link : {"L0", "L1"}) {
      (*reply.mutable_gw_links()->mutable_links())[link].set_ready(yorngrpc::GatewayLinkStatus::GW_LINK_READY_STATE_UP);
    }
    done(std::move(reply));
  }

 private:
  EnableGate& gate_;
};

// A ring of machines, each cabled from its L0 to the next one's L1, all
// addressed already.
class GatewayLinkFanOutTest : public ::testing::Test {
 protected:
  void MakeRing(int machines) {
    std::vector<AgentDetails> details;
    for (int i = 0; i < machines; ++i) {
      const AgentID id("m" + std::to_string(i));
      agents_[id] = std::make_shared<NiceMock<GatedGatewayAgent>>(id, gate_);
      details.push_back(AgentDetails::New(id, Platform::QCUMP2, {}, "").details);
    }
    for (int i = 0; i < machines; ++i) {
      const fabric::GatewayLinkConnection link = fabric::MakeGatewayLinkConnectionWithDefaultL2Config(
          details[i], "L0", details[(i + 1) % machines], "L1", true);
      const fabric::GwLinkMacAddress x{602, static_cast<std::uint32_t>(2 * i + 1)};
      const fabric::GwLinkMacAddress y{602, static_cast<std::uint32_t>(2 * i + 2)};
      ASSERT_TRUE(link.x.SetL2ConfigMACAddresses(x, y).has_value());
      ASSERT_TRUE(link.y.SetL2ConfigMACAddresses(y, x).has_value());
      ring_.push_back(link);
    }
    ON_CALL(yorn_, GetAgentByID).WillByDefault([this](const AgentID& id) -> Result<AgentPtr> {
      return agents_.at(id);
    });
  }

  // Brings the ring up and expects `enables` enables to wait at once at
  // the gate before it opens.
  void ExpectEnablesAtOnce(bool per_port, std::size_t enables) {
    const GatewayLinks links(yorn_, *log_.logger(), nullptr, {.poll_period = {}, .settle_wait = {}});
    std::optional<Result<std::uint32_t>> down;
    std::jthread run([&] { down = links.EnableGwLinkConnections(Context::Background(), ring_, true, per_port); });
    // A run that brought the links up in batches would never have them
    // all waiting at once.
    EXPECT_TRUE(test::WaitUntil([&] { return gate_.Held() == enables; }, 30s)) << gate_.Held() << " enables waiting";
    gate_.Open();
    run.join();
    ASSERT_TRUE(down.has_value());
    EXPECT_EQ(*down, 0u);
  }

  test::RecordingLogger log_;
  EnableGate gate_;
  std::map<AgentID, AgentPtr> agents_;
  NiceMock<MockYorn> yorn_;
  std::vector<fabric::GatewayLinkConnection> ring_;
};

TEST_F(GatewayLinkFanOutTest, EveryConnectionIsBroughtUpAtOnce) {
  MakeRing(128);
  // X's enable of every connection.
  ExpectEnablesAtOnce(false, 128);
}

TEST_F(GatewayLinkFanOutTest, EveryPortIsBroughtUpAtOnce) {
  MakeRing(128);
  ExpectEnablesAtOnce(true, 256);
}

// The started run returns with every port's enable waiting at the gate,
// and goes on from their answers: the soft reset of every connection and
// the settling pause, to its count.
TEST_F(GatewayLinkFanOutTest, TheStartedRunReturnsWhileItsEnablesWait) {
  MakeRing(4);
  const GatewayLinks links(yorn_, *log_.logger(), nullptr, {.poll_period = {}, .settle_wait = {}});
  std::mutex mu;
  std::optional<Result<std::uint32_t>> down;  // guarded by mu
  auto ended = [&] {
    std::lock_guard lock(mu);
    return down.has_value();
  };
  links.StartEnableGwLinkConnections(Context::Background(), ring_, true, true, [&](Result<std::uint32_t> outcome) {
    std::lock_guard lock(mu);
    down.emplace(std::move(outcome));
  });
  EXPECT_EQ(gate_.Held(), 8u);
  EXPECT_FALSE(ended());

  gate_.Open();
  ASSERT_TRUE(test::WaitUntil(ended, 30s));
  ASSERT_TRUE(down->has_value()) << down->error().message();
  EXPECT_EQ(**down, 0u);
}

}  // namespace
}  // namespace qavo
