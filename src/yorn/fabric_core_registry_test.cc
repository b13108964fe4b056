/*
 * Exercises how FabricCore opens, holds, renames, finds and closes agents, and how it checks the
 * platform of an agent that is not registered yet. No network is involved: the core gets its
 * agents from a factory passed to its constructor, and the fixture's factory hands out mocks and
 * records them in the order made. The tests script what the mocks answer to calls such as Dial and
 * Close, drive the core, then read back the registry, the error's text and kind, or the log. Tests
 * that need a different factory build a core of their own beside the fixture's.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common.pb.h"
#include "model/error_kinds.h"
#include "qavoadmin.pb.h"
#include "testing/mocks/mock_agent_testing.h"
#include "testing/mocks/recording_logger_testing.h"
#include "yorn/fabric_core.h"

namespace qavo {
namespace {

using test::MockAgent;
using testing::NiceMock;
using testing::Return;
using testing::UnorderedElementsAre;

// A fabric core whose factory makes NiceMock agents and remembers every
// endpoint and agent it made.
class RegistryTest : public testing::Test {
 protected:
  // The factory captures this and appends to endpoints_ and made_, so it must not outlive the
  // fixture; core_, which holds it, is a member and goes with the fixture.
  RegistryTest()
      : core_(
            log_.logger(), nullptr,
            [this](const AgentEndpoint& endpoint) -> Result<AgentPtr> {
              endpoints_.push_back(endpoint);
              auto agent = std::make_shared<NiceMock<MockAgent>>(endpoint.id);
              made_.push_back(agent);
              return AgentPtr(agent);
            },
            executor_) {}

  // Returns the mock behind the agent just opened: the factory appends to made_ during OpenAgent,
  // so back() belongs to this call. Tests use it to set expectations after the agent is already
  // registered.
  std::shared_ptr<NiceMock<MockAgent>> Open(const std::string& id) {
    EXPECT_TRUE(core_.OpenAgent(AgentID(id), "h", 1, "1.0.0", false).has_value());
    return made_.back();
  }

  // Declaration order matters: core_ comes last because it is built from the logger and executor
  // and its factory writes to both vectors, so they must be constructed before it and destroyed
  // after it.
  test::RecordingLogger log_;
  Executor executor_{4};
  std::vector<AgentEndpoint> endpoints_;
  std::vector<std::shared_ptr<NiceMock<MockAgent>>> made_;
  FabricCore core_;
};

// An IPv6 host holds colons itself, so it is put in brackets to keep the port apart; names and
// IPv4 hosts are joined as they are, and port 0 is passed through without a complaint.
TEST_F(RegistryTest, OpenAgentFormsTheAddressAndPassesTheVersionSettings) {
  const struct {
    std::string host;
    std::uint32_t port;
    std::string address;
  } cases[] = {
      {"fe80::1", 8000, "[fe80::1]:8000"},
      {"agent-host", 8000, "agent-host:8000"},
      {"10.0.0.1", 0, "10.0.0.1:0"},
  };
  for (const auto& c : cases) {
    // Every round opens the same id again, which the core accepts. ASSERT stops the test on
    // failure, since back() below needs the endpoint recorded by this round.
    ASSERT_TRUE(core_.OpenAgent(AgentID("a1"), c.host, c.port, "2.4.0", true).has_value());
    EXPECT_EQ(endpoints_.back().address, c.address);
    EXPECT_EQ(endpoints_.back().server_version, "2.4.0");
    EXPECT_TRUE(endpoints_.back().ignore_version);
  }
}

// An error from the factory reaches the caller word for word, without the "unable to add agent"
// prefix that a failed dial gets.
TEST_F(RegistryTest, AFactoryErrorRegistersNothing) {
  FabricCore core(
      log_.logger(), nullptr, [](const AgentEndpoint&) -> Result<AgentPtr> { return Fail(Error("bad details")); },
      executor_);
  EXPECT_EQ(core.OpenAgent(AgentID("a1"), "h", 1, "", false).error().message(), "bad details");
  EXPECT_TRUE(core.ListAgents().empty());
}

// AddAgent takes a ready-made agent, so the factory plays no part here. The two agents differ only
// in what IsValid answers.
TEST_F(RegistryTest, AddAgentDialFailures) {
  auto unreachable = std::make_shared<NiceMock<MockAgent>>(AgentID("a1"));
  ON_CALL(*unreachable, Dial).WillByDefault(Return(Fail(Error("no route"))));
  EXPECT_EQ(core_.AddAgent(unreachable).error().message(), "unable to add agent a1: no route");

  auto invalid = std::make_shared<NiceMock<MockAgent>>(AgentID("a2"));
  ON_CALL(*invalid, Dial).WillByDefault(Return(Fail(Error("no route"))));
  // Dial fails for this agent as well, so the expected message shows that the validity error is
  // reported in preference to the dial error.
  ON_CALL(*invalid, IsValid).WillByDefault(Return(Fail(Error::Of(ErrEntityIsInvalid))));
  const Error err = core_.AddAgent(invalid).error();
  EXPECT_EQ(err.message(), "agent not valid: " + Error::Of(ErrEntityIsInvalid).message());
  // The kind must survive the added "agent not valid" prefix, because callers test for it with Is
  // and not by the text.
  EXPECT_TRUE(Is(err, ErrEntityIsInvalid));

  EXPECT_TRUE(core_.ListAgents().empty());
}

TEST_F(RegistryTest, OpenAgentsRegistersInTheOrderGivenUpToTheFirstFailure) {
  // Agents made side by side; those named in `unreachable` cannot be dialled.
  std::mutex mu;
  std::vector<std::string> closed;  // guarded by mu
  // With two agents that fail, the error must be the one that comes first in the list (a3),
  // whichever dial happens to finish first.
  const std::set<AgentID> unreachable{AgentID("a3"), AgentID("a5")};
  FabricCore core(
      log_.logger(), nullptr,
      [&](const AgentEndpoint& endpoint) -> Result<AgentPtr> {
        auto agent = std::make_shared<NiceMock<MockAgent>>(endpoint.id);
        if (unreachable.contains(endpoint.id)) ON_CALL(*agent, Dial).WillByDefault(Return(Fail(Error("no route"))));
        // The id is copied into the handler because the endpoint reference ends with the factory
        // call, while Close runs later and possibly on another thread; hence also the lock.
        ON_CALL(*agent, Close).WillByDefault([&mu, &closed, id = endpoint.id.String()] {
          const std::lock_guard lock(mu);
          closed.push_back(id);
          return Result<void>();
        });
        return AgentPtr(agent);
      },
      executor_);
  const auto addresses = [](const std::vector<std::string>& ids) {
    std::vector<AgentAddress> list;
    for (const std::string& id : ids) list.push_back({AgentID(id), "h", 1});
    return list;
  };

  // The ids are deliberately unsorted, to tell the order given apart from an order by id.
  ASSERT_TRUE(core.OpenAgents(addresses({"a2", "a1", "a4"}), "", true).has_value());
  EXPECT_EQ(core.ListAgents(), (AgentIDs{AgentID("a2"), AgentID("a1"), AgentID("a4")}));
  // This closes the three agents opened above and records their ids, so the list is cleared to
  // leave only what the next call closes.
  core.Close();
  closed.clear();

  // Traced through: a1 and a2 are registered, a3 fails and ends the registering. a4 and a6 were
  // dialled but come after the failure, so they are closed again; a5 was never connected and needs
  // no close.
  EXPECT_EQ(core.OpenAgents(addresses({"a1", "a2", "a3", "a4", "a5", "a6"}), "", true).error().message(),
            "unable to add agent a3: no route");
  EXPECT_EQ(core.ListAgents(), (AgentIDs{AgentID("a1"), AgentID("a2")}));
  // Declared after core, so the lock is released before core is destroyed; the agents' Close
  // handlers take the same mutex.
  const std::lock_guard lock(mu);
  EXPECT_THAT(closed, UnorderedElementsAre("a4", "a6"));
}

TEST_F(RegistryTest, CloseKeepsTheOrderOfTheOthers) {
  Open("a1");
  const auto second = Open("a2");
  Open("a3");
  // Exactly one close also covers the second CloseAgent below: once removed, the agent must not be
  // reached again.
  EXPECT_CALL(*second, Close).Times(1);
  ASSERT_TRUE(core_.CloseAgent(AgentID("a2")).has_value());
  EXPECT_EQ(core_.ListAgents(), (AgentIDs{AgentID("a1"), AgentID("a3")}));

  EXPECT_EQ(core_.CloseAgent(AgentID("a2")).error().message(), "agent not found: a2");
  // CloseAgent's not-found error carries no kind, unlike the one from GetAgentByID, so Is cannot
  // recognise it.
  EXPECT_EQ(core_.CloseAgent(AgentID("zz")).error().kind(), nullptr);
}

// An agent leaves the registry only once its close has succeeded, so a caller can try again.
// Closing the whole core behaves differently and drops failed agents too.
TEST_F(RegistryTest, AFailedCloseLeavesTheAgentRegistered) {
  const auto agent = Open("a1");
  EXPECT_CALL(*agent, Close).WillOnce(Return(Fail(Error("close failed"))));
  EXPECT_EQ(core_.CloseAgent(AgentID("a1")).error().message(), "close failed");
  EXPECT_EQ(core_.ListAgents(), AgentIDs{AgentID("a1")});
}

// Each close waits (within a bound) until the other has begun: closes made
// under the registry's lock would take turns and never meet.
TEST_F(RegistryTest, AgentsClosedSideBySideDoNotWaitForOneAnother) {
  const auto first = Open("a1");
  const auto second = Open("a2");
  std::mutex mu;
  std::condition_variable changed;
  int begun = 0;
  int met = 0;
  // The first close to arrive sets begun to 1 and waits, which releases mu; the second sets it to
  // 2 and wakes the first, so both count and met is 2. Taking turns, the first would time out
  // uncounted and only the second would count, giving 1.
  const auto meet = [&] {
    std::unique_lock lock(mu);
    ++begun;
    changed.notify_all();
    if (changed.wait_for(lock, std::chrono::seconds(10), [&] { return begun == 2; })) ++met;
    return Result<void>();
  };
  EXPECT_CALL(*first, Close).WillOnce(meet);
  EXPECT_CALL(*second, Close).WillOnce(meet);
  {
    // The jthreads join at the end of this block, so met can be read afterwards without the lock.
    std::jthread closing_first([&] { EXPECT_TRUE(core_.CloseAgent(AgentID("a1")).has_value()); });
    std::jthread closing_second([&] { EXPECT_TRUE(core_.CloseAgent(AgentID("a2")).has_value()); });
  }
  EXPECT_EQ(met, 2);
  EXPECT_TRUE(core_.ListAgents().empty());
}

TEST_F(RegistryTest, RenameAndLookUp) {
  Open("a1");
  Open("a2");
  // Renaming an unknown id does nothing and reports nothing.
  core_.RenameAgent(AgentID("nobody"), AgentID("x"));
  EXPECT_EQ(core_.ListAgents(), (AgentIDs{AgentID("a1"), AgentID("a2")}));

  // A rename keeps the agent's place in the list and the agent object itself; only the id it is
  // found under changes, and the old id becomes unknown at once.
  core_.RenameAgent(AgentID("a1"), AgentID("b1"));
  EXPECT_EQ(core_.ListAgents(), (AgentIDs{AgentID("b1"), AgentID("a2")}));
  EXPECT_EQ(core_.GetAgentByID(AgentID("b1")).value(), made_[0]);
  const Error missing = core_.GetAgentByID(AgentID("a1")).error();
  EXPECT_EQ(missing.message(), "agent \"a1\" is unknown");
  EXPECT_TRUE(Is(missing, ErrEntityIsNotFound));

  const auto agents = core_.Agents();
  ASSERT_EQ(agents.size(), 2u);
  EXPECT_EQ(agents.at(AgentID("a2")), made_[1]);
}

// The registry does not refuse a duplicate id. The two ways of looking an agent up then disagree,
// so code that mixes GetAgentByID and Agents may be working on different agents.
TEST_F(RegistryTest, LookupsTakeTheFirstOfTwoAgentsWithOneIdAndTheSnapshotTheLast) {
  Open("a1");
  Open("a1");
  EXPECT_EQ(core_.GetAgentByID(AgentID("a1")).value(), made_[0]);
  EXPECT_EQ(core_.Agents().at(AgentID("a1")), made_[1]);
}

// A failed close is logged and not returned, and it keeps neither the failing agent nor the others
// in the registry.
TEST_F(RegistryTest, CloseAllEmptiesTheRegistryEvenWhenClosesFail) {
  const auto failing = Open("a1");
  const auto fine = Open("a2");
  EXPECT_CALL(*failing, Close).WillOnce(Return(Fail(Error("stuck"))));
  EXPECT_CALL(*fine, Close).Times(1);
  core_.Close();
  EXPECT_TRUE(core_.ListAgents().empty());
  const auto logged = log_.Events("failed_to_close_agent");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0]["sv"], "error");

  core_.Close();  // an empty registry closes nothing
  // The count stays at one because the agent whose close failed is gone and is not tried a second
  // time.
  EXPECT_EQ(log_.Events("failed_to_close_agent").size(), 1u);
}

// With no agents, the queries over all agents give empty results and no error, so callers need no
// special case.
TEST_F(RegistryTest, AnEmptyRegistry) {
  EXPECT_TRUE(core_.ListAgents().empty());
  EXPECT_TRUE(core_.Agents().empty());
  const AgentInspection inspection = core_.InspectAgents(Context::Background());
  EXPECT_TRUE(inspection.infos.empty());
  EXPECT_TRUE(inspection.statuses.empty());
  EXPECT_TRUE(core_.GetQCUStatus(Context::Background()).ids.empty());
  EXPECT_FALSE(core_.GetPortStatus(Context::Background(), {}).error.has_value());
  const CableDataResult cables = core_.GetPortStatusJSONParsed(Context::Background());
  EXPECT_TRUE(cables.table.empty());
  EXPECT_FALSE(cables.error.has_value());
  EXPECT_TRUE(core_.GetPortStatusJSONParsedNoFail(Context::Background()).table.empty());
}

// The platform check of a new agent, through a temporary connection that is
// closed on every way out.
TEST_F(RegistryTest, ValidateAgentPlatformType) {
  yorngrpc::CreateAgentRequest request;
  request.mutable_agent()->set_id("new");
  request.mutable_agent()->mutable_spec()->set_host("::1");
  request.mutable_agent()->mutable_spec()->set_port(9000);

  const struct {
    std::string name;
    Result<void> dial;
    Result<yorngrpc::InfoReply> info;
    std::string error;  // empty: passes
  } cases[] = {
      {"supported",
       {},
       [] {
         yorngrpc::InfoReply reply;
         reply.set_platform(yorngrpc::PT_QCUM_P2);
         return reply;
       }(),
       ""},
      {"unsupported",
       {},
       [] {
         yorngrpc::InfoReply reply;
         reply.set_platform(yorngrpc::PT_UNSUPPORTED);
         return reply;
       }(),
       "unsupported agent platform: new"},
      {"undefined", {}, yorngrpc::InfoReply(), "unsupported agent platform: new"},
      {"undeclared",
       {},
       [] {
         yorngrpc::InfoReply reply;
         // A number outside the declared platforms fails in the conversion, with an error of its
         // own, and does not count as an unsupported platform.
         reply.set_platform(static_cast<yorngrpc::Platform>(42));
         return reply;
       }(),
       "can't convert undefined value from grpc-platform to platform"},
      {"dial fails", Fail(Error("refused")), yorngrpc::InfoReply(), "unable to dial agent new: refused"},
      {"info fails", {}, Fail(Error("(Agent new: get_info: down)")), "(Agent new: get_info: down)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Assigned inside the factory so that the mock can be examined after the core has used it.
    std::shared_ptr<NiceMock<MockAgent>> temporary;
    FabricCore core(
        log_.logger(), nullptr,
        [&](const AgentEndpoint& endpoint) -> Result<AgentPtr> {
          EXPECT_EQ(endpoint.address, "[::1]:9000");
          EXPECT_EQ(endpoint.server_version, "3.0.0");
          temporary = std::make_shared<NiceMock<MockAgent>>(endpoint.id);
          ON_CALL(*temporary, Dial).WillByDefault(Return(c.dial));
          ON_CALL(*temporary, AsyncGetInfo).WillByDefault(test::Answer(c.info));
          // Expected in every case, the failed dial included: the temporary connection is closed
          // even if it never came up.
          EXPECT_CALL(*temporary, Close).Times(1);
          return AgentPtr(temporary);
        },
        executor_);
    const Result<void> validated = core.ValidateAgentPlatformType(Context::Background(), request, "3.0.0", false);
    EXPECT_EQ(validated ? "" : validated.error().message(), c.error);
    EXPECT_TRUE(core.ListAgents().empty());
    // Shows that the factory ran; otherwise the expectations set inside it would never have been
    // made and the case would pass unnoticed.
    ASSERT_NE(temporary, nullptr);
    // Checks the expected close now, while the trace still names the case, and not when the last
    // reference to the mock goes away.
    testing::Mock::VerifyAndClearExpectations(temporary.get());
  }
}

}  // namespace
}  // namespace qavo
