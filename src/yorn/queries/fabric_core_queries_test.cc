/*
 * Runs the core's queries and agent commands against a simulated fleet of three machines, checking
 * the answers and also which machines were asked and how often. Faults set on a machine's method
 * make it fail, answer late or hang, and the request counts show what went out. Tests of started
 * calls hang one machine, wait until its request has arrived, check that the completion is still
 * open, then cancel the context and expect the completion to end. That order matters: checking
 * before the request arrives would prove nothing.
 */
#include <grpcpp/support/status.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/error_kinds.h"
#include "testing/fleet/fleet_core_testing.h"
#include "testing/process/started_outcome_testing.h"
#include "testing/process/wait_until_testing.h"
#include "yorn.pb.h"

namespace qavo {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using test::Machine;

// Counts the slots without an error, which is the number of agents that answered, since a fan-out
// keeps one error slot per agent asked.
std::size_t Successes(const std::vector<std::optional<Error>>& errors) {
  return static_cast<std::size_t>(std::ranges::count_if(errors, [](const auto& err) { return !err.has_value(); }));
}

class QueriesTest : public test::FleetCoreTest {
 protected:
  // The tests rely on exactly three machines: they index Machine(0) to Machine(2) and expect
  // fan-outs of size 3.
  void SetUp() override { StartFleet(3); }
};

TEST_F(QueriesTest, EveryAgentsReplyOrErrorAtItsRegistryPosition) {
  // The failing machine is the middle one, so a reply or error that slid out of its position would
  // show up at index 1 or 2.
  SetFault(Machine(1), "QcuService/GetQCUStatus", grpc::INTERNAL);
  const AgentReplies<yorngrpc::QCUStatusReply> replies = core_->GetQCUStatus(Context::Background());
  EXPECT_EQ(replies.ids, (AgentIDs{AgentID(Machine(0)), AgentID(Machine(1)), AgentID(Machine(2))}));
  // The sizes are asserted before indexing, because a short vector would make the checks below
  // read out of bounds.
  ASSERT_EQ(replies.replies.size(), 3u);
  ASSERT_EQ(replies.errors.size(), 3u);
  ASSERT_TRUE(replies.replies[0].has_value());
  EXPECT_EQ(replies.replies[0]->qcus_size(), 4);
  EXPECT_FALSE(replies.errors[0].has_value());
  EXPECT_FALSE(replies.replies[1].has_value());
  ASSERT_TRUE(replies.errors[1].has_value());
  // The message names the agent and the operation, and the gRPC code survives the wrapping.
  EXPECT_EQ(replies.errors[1]->message(), "(Agent d0-m1: get_qcu_status: simulated failure)");
  EXPECT_EQ(replies.errors[1]->code(), grpc::INTERNAL);
  EXPECT_TRUE(replies.replies[2].has_value());
}

// Each case returns its number of successes, which lets queries with different reply types share
// one loop.
TEST_F(QueriesTest, EveryMemberOfTheFanOutFamilyAsksEveryAgentOnce) {
  const Context ctx = Context::Background();
  const struct {
    std::string method;
    std::function<std::size_t()> ask;  // the number of answers
  } cases[] = {
      {"InfoService/GetQcuAttributes", [&] { return Successes(core_->GetAllQCUAttributes(ctx).errors); }},
      {"InfoService/GetQcuAttributes", [&] { return Successes(core_->GetQCUAttributes(ctx, {}).errors); }},
      {"GatewayService/State", [&] { return Successes(core_->GetGatewayStatus(ctx).errors); }},
      {"StatusService/GetNetInterfaceStatus", [&] { return Successes(core_->GetNetInterfaceStatus(ctx).errors); }},
      {"StatusService/GetPfcNetInterfaceStatus",
       [&] { return Successes(core_->GetPfcNetInterfaceStatus(ctx).errors); }},
      {"PingService/GetPong", [&] { return Successes(core_->Ping(ctx).errors); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    // The count is compared with its value just before the call, since two of the cases use the
    // same method: the second GetQcuAttributes case starts from 1 and must end at 2.
    const std::size_t before = Received(Machine(2), c.method);
    EXPECT_EQ(c.ask(), 3u);
    EXPECT_EQ(Received(Machine(2), c.method), before + 1);
  }
  const AgentPings pings = core_->Ping(ctx);
  ASSERT_EQ(pings.durations.size(), 3u);
  // Ping puts zero in the slot of an agent that failed, so a duration above zero shows that a real
  // round trip was recorded.
  EXPECT_GT(pings.durations[0].count(), 0);
}

TEST_F(QueriesTest, PortStatusEndsAtTheFirstErrorAndCancelsTheRest) {
  // Three different fates: machine 0 never answers, machine 1 answers at once, and machine 2 fails
  // after 50 ms. The delay gives machine 1 time to have its reply stored before the failure ends
  // the query.
  SetFault(Machine(0), "StatusService/GetPortStatus", grpc::OK, milliseconds(0), /*hang=*/true);
  SetFault(Machine(2), "StatusService/GetPortStatus", grpc::UNAVAILABLE, milliseconds(50));
  const auto start = std::chrono::steady_clock::now();
  yorngrpc::PortStatusRequest request;
  request.set_request_type(yorngrpc::PORTS_BY_JSON);
  const auto replies = core_->GetPortStatus(Context::Background(), request);
  // Machine 0 hangs without end, so returning well inside ten seconds shows that its call was
  // cancelled and not waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(10));
  ASSERT_TRUE(replies.error.has_value());
  // The reported error is machine 2's, the one that ended the query; the cancellation it caused on
  // machine 0 comes later and does not replace it.
  EXPECT_EQ(replies.error->message(), "(Agent d0-m2: get_port_status: simulated failure)");
  EXPECT_EQ(replies.ids.size(), 3u);
  EXPECT_FALSE(replies.replies[0].has_value());
  // The reply that arrived before the failure is kept, while the failed and the cancelled agent
  // have empty slots.
  EXPECT_TRUE(replies.replies[1].has_value());
  EXPECT_FALSE(replies.replies[2].has_value());
}

TEST_F(QueriesTest, SingleAgentCommands) {
  const Context ctx = Context::Background();
  ASSERT_TRUE(core_->AttachQcus(ctx, AgentID(Machine(1)), {0, 2}).has_value());
  yornsim::JournalFilter filter;
  filter.machine = Machine(1);
  filter.method = "QcuService/Attach";
  // The journal is narrowed to one machine and one method, so a single entry means that the
  // command went out once.
  const auto attached = fleet_->journal().Entries(filter);
  ASSERT_EQ(attached.size(), 1u);
  // The journal holds the request through a base message pointer; the cast gives null if another
  // type was sent, hence the assertion before it is used.
  const auto* sent = dynamic_cast<const yorngrpc::QcuAttachRequest*>(attached[0].request.get());
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(std::vector<std::uint32_t>(sent->qcu_hw_ids().begin(), sent->qcu_hw_ids().end()),
            (std::vector<std::uint32_t>{0, 2}));
  ASSERT_TRUE(core_->DetachQcus(ctx, AgentID(Machine(1)), {0, 2}).has_value());

  yorngrpc::QcuAttributesRequest request;
  const auto attributes = core_->GetAgentQCUAttributes(ctx, AgentID(Machine(0)), request);
  ASSERT_TRUE(attributes.has_value());
  EXPECT_EQ(attributes->qcu_attributes().at(0).attributes().at("qcu error state"), "no errors");

  // Both ways of finding an agent are covered: attach and detach go through StartOnAgent, the
  // attribute calls through GetAgentByID. An unknown id must give the same message and error kind
  // from either.
  for (const Error& err :
       {core_->AttachQcus(ctx, AgentID("nobody"), {0}).error(), core_->DetachQcus(ctx, AgentID("nobody"), {0}).error(),
        core_->GetAgentQCUAttributes(ctx, AgentID("nobody"), request).error(),
        core_->SetAgentQCUAttributes(ctx, AgentID("nobody"), {}).error()}) {
    EXPECT_EQ(err.message(), "agent \"nobody\" is unknown");
    EXPECT_TRUE(Is(err, ErrEntityIsNotFound));
  }
}

TEST_F(QueriesTest, StartedAttachAndDetachReturnBeforeTheAgentAnswers) {
  using StartQcuCall =
      void (FabricCore::*)(const Context&, const AgentID&, const std::vector<std::uint32_t>&, Completion<void>);
  // Attach and detach have the same signature, so member pointers let one body test both.
  const struct {
    std::string method;
    StartQcuCall start;
  } cases[] = {{"QcuService/Attach", &FabricCore::StartAttachQcus},
               {"QcuService/Detach", &FabricCore::StartDetachQcus}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    // The fault hangs the method, so its request arrives but no answer comes until the call is
    // cancelled.
    SetFault(Machine(1), c.method, grpc::OK, {}, /*hang=*/true);
    const Context ctx = Context::Background().WithCancel();
    const test::StartedOutcome<void> sent;
    ((*core_).*c.start)(ctx, AgentID(Machine(1)), {0, 2}, sent.Receiver());
    // Waits for the request to reach the machine; otherwise the completion could look open merely
    // because nothing had been sent yet. The 30 seconds are an upper limit, not a delay.
    ASSERT_TRUE(test::WaitUntil([&] { return Received(Machine(1), c.method) == 1; }, seconds(30)));
    EXPECT_FALSE(sent.Ended());

    // Cancelling is what ends the hanging call, and the completion must then run with CANCELLED
    // instead of being dropped.
    ctx.Cancel();
    const std::optional<Result<void>> outcome = sent.Wait();
    ASSERT_TRUE(outcome.has_value());
    ASSERT_FALSE(outcome->has_value());
    EXPECT_EQ(outcome->error().code(), grpc::StatusCode::CANCELLED);
  }
}

TEST_F(QueriesTest, PartitionStatusKeepsOnlyThePartitionsQcusInReplyOrder) {
  // The partition names QCU 1 of machine 0 before QCU 0, yet the expected ids are 0, 1, 3: order
  // within an agent comes from its reply, not from the partition.
  const auto statuses = core_->GetPartitionQCUStatus(Context::Background(),
                                                     PartitionOf({{Machine(0), 1}, {Machine(0), 0}, {Machine(2), 3}}));
  ASSERT_TRUE(statuses.has_value()) << statuses.error().message();
  std::vector<std::uint32_t> hw_ids;
  for (const auto& status : *statuses) hw_ids.push_back(status.qcu_hw_id());
  // d0-m0's QCUs in its reply's order, then d0-m2's.
  EXPECT_EQ(hw_ids, (std::vector<std::uint32_t>{0, 1, 3}));
  // Machine 1 has no QCU in this partition, so it must not be asked at all.
  EXPECT_EQ(Received(Machine(1), "QcuService/GetQCUStatus"), 0u);
}

TEST_F(QueriesTest, PartitionQueriesRefuseAnUnregisteredAgentBeforeAskingAny) {
  const fabric::Partition partition = PartitionOf({{Machine(0), 0}, {Machine(1), 0}});
  // Closing the agent unregisters machine 1 while the partition still refers to it. Machine 0
  // comes first in the partition, so its zero counts below show that all agents are looked up
  // before a question goes out.
  ASSERT_TRUE(core_->CloseAgent(AgentID(Machine(1))).has_value());
  const Context ctx = Context::Background();
  EXPECT_EQ(core_->GetPartitionQCUStatus(ctx, partition).error().message(), "agent \"d0-m1\" is unknown");
  EXPECT_EQ(core_->GetPartitionQCUAttributes(ctx, partition).error().message(), "agent \"d0-m1\" is unknown");
  EXPECT_EQ(core_->GetPartitionAgentDetail(ctx, partition).error().message(), "agent \"d0-m1\" is unknown");
  EXPECT_EQ(Received(Machine(0), "QcuService/GetQCUStatus"), 0u);
  EXPECT_EQ(Received(Machine(0), "InfoService/GetQcuAttributes"), 0u);
  EXPECT_EQ(Received(Machine(0), "InfoService/GetInfo"), 0u);
  EXPECT_EQ(core_->GetPartitionRnics(ctx, partition).error().message(), "agent \"d0-m1\" is unknown");
}

TEST_F(QueriesTest, PartitionAttributesOnePerQcuOfThePartition) {
  const auto tables = core_->GetPartitionQCUAttributes(
      Context::Background(), PartitionOf({{Machine(0), 2}, {Machine(1), 0}, {Machine(1), 3}}));
  ASSERT_TRUE(tables.has_value());
  // Three QCUs on two machines give three tables: the result has one per QCU, not one per agent.
  ASSERT_EQ(tables->size(), 3u);
  for (const auto& table : *tables) EXPECT_EQ(table.at("qcu error state"), "no errors");
}

// The started form answers what the synchronous one does, once every
// agent has: one agent that hangs keeps only its completion waiting, and
// the first agent error (here the cancellation) is the answer.
TEST_F(QueriesTest, StartedPartitionAttributesAnswerOnceEveryAgentHas) {
  using Tables = std::vector<std::map<std::string, std::string>>;
  const fabric::Partition partition = PartitionOf({{Machine(0), 2}, {Machine(1), 0}, {Machine(1), 3}});
  const test::StartedOutcome<Tables> answered;
  core_->StartGetPartitionQCUAttributes(Context::Background(), partition, answered.Receiver());
  const std::optional<Result<Tables>> tables = answered.Wait();
  // Two layers are checked: the optional says that the completion ran, the result inside it says
  // that the query succeeded.
  ASSERT_TRUE(tables && *tables);
  EXPECT_EQ(**tables, core_->GetPartitionQCUAttributes(Context::Background(), partition).value());

  SetFault(Machine(1), "InfoService/GetQcuAttributes", grpc::OK, {}, /*hang=*/true);
  const Context ctx = Context::Background().WithCancel();
  const test::StartedOutcome<Tables> held;
  core_->StartGetPartitionQCUAttributes(ctx, partition, held.Receiver());
  // The count is 3 because the started and the synchronous query above each sent machine 1 one
  // request, and this is the third. Its two QCUs in the partition share a single request.
  ASSERT_TRUE(test::WaitUntil([&] { return Received(Machine(1), "InfoService/GetQcuAttributes") == 3; }, seconds(30)));
  EXPECT_FALSE(held.Ended());
  ctx.Cancel();
  const std::optional<Result<Tables>> cancelled = held.Wait();
  ASSERT_TRUE(cancelled && !*cancelled);
  EXPECT_EQ(cancelled->error().code(), grpc::StatusCode::CANCELLED);
}

TEST_F(QueriesTest, PartitionQueryFailsWithTheFirstAgentError) {
  // Machine 0 answers normally, but the query returns only the error: statuses of part of a
  // partition are not handed out.
  SetFault(Machine(1), "QcuService/GetQCUStatus", grpc::INTERNAL);
  const auto statuses =
      core_->GetPartitionQCUStatus(Context::Background(), PartitionOf({{Machine(0), 0}, {Machine(1), 0}}));
  ASSERT_FALSE(statuses.has_value());
  EXPECT_EQ(statuses.error().message(), "(Agent d0-m1: get_qcu_status: simulated failure)");
}

TEST_F(QueriesTest, RnicsAskEachAgentOnceAndTakeTheFirstActiveIpv4Rnic) {
  // d0-m1's RDMA NIC is down: it has no usable one.
  {
    // The model is changed under its lock, which is given up at the end of this block, before the
    // query asks the agents.
    auto access = fleet_->model().Lock();
    for (auto& nic : access.machine(1).spec.nics) {
      if (nic.rdma) nic.active = false;
    }
  }
  // Both segments contain both machines, so each agent occurs twice in the partition. The result
  // must still have two entries, and each machine must see one request.
  const fabric::Partition partition =
      PartitionOfSegments({{{Machine(0), 0}, {Machine(1), 0}}, {{Machine(0), 1}, {Machine(1), 1}}});
  const auto rnics = core_->GetPartitionRnics(Context::Background(), partition);
  ASSERT_TRUE(rnics.has_value()) << rnics.error().message();
  ASSERT_EQ(rnics->size(), 2u);
  EXPECT_FALSE(rnics->at(AgentID(Machine(0))).empty());
  // An agent without a usable NIC keeps its entry, with an empty address; it is neither left out
  // nor turned into an error.
  EXPECT_EQ(rnics->at(AgentID(Machine(1))), "");
  EXPECT_EQ(Received(Machine(0), "StatusService/GetNetInterfaceStatus"), 1u);
  EXPECT_EQ(Received(Machine(1), "StatusService/GetNetInterfaceStatus"), 1u);
}

TEST_F(QueriesTest, AgentDetailsRecordEachAgentsErrorWithoutFailing) {
  SetFault(Machine(1), "InfoService/GetInfo", grpc::INTERNAL);
  const auto details =
      core_->GetPartitionAgentDetail(Context::Background(), PartitionOf({{Machine(0), 0}, {Machine(1), 0}}));
  // The query succeeds although machine 1 failed; the failure is found in that agent's entry,
  // which is not up and has no info.
  ASSERT_TRUE(details.has_value());
  ASSERT_EQ(details->size(), 2u);
  EXPECT_TRUE(details->at(AgentID(Machine(0))).IsUp());
  ASSERT_NE(details->at(AgentID(Machine(0))).AgentInfo(), nullptr);
  EXPECT_FALSE(details->at(AgentID(Machine(1))).IsUp());
  EXPECT_EQ(details->at(AgentID(Machine(1))).AgentInfo(), nullptr);
  EXPECT_EQ(details->at(AgentID(Machine(1))).err->message(), "(Agent d0-m1: get_info: simulated failure)");
}

// The started partition queries return once their questions are out: an
// agent that hangs keeps only their completions waiting, and cancelling
// the context ends them, the addresses with the cancellation, the details
// with the cancelled agent's error in its entry.
TEST_F(QueriesTest, StartedPartitionQueriesReturnBeforeTheirAgentsAnswer) {
  SetFault(Machine(1), "StatusService/GetNetInterfaceStatus", grpc::OK, {}, true);
  SetFault(Machine(1), "InfoService/GetInfo", grpc::OK, {}, true);
  const fabric::Partition partition = PartitionOf({{Machine(0), 0}, {Machine(1), 0}});
  const Context ctx = Context::Background().WithCancel();
  // The completions may run on other threads, so the mutex guards both optionals. An empty
  // optional means that the completion has not run yet.
  std::mutex mu;
  std::optional<Result<RnicAddresses>> rnics;       // guarded by mu
  std::optional<Result<AgentDetailTable>> details;  // guarded by mu
  core_->StartGetPartitionRnics(ctx, partition, [&](Result<RnicAddresses> answer) {
    std::lock_guard lock(mu);
    rnics.emplace(std::move(answer));
  });
  core_->StartGetPartitionAgentDetail(ctx, partition, [&](Result<AgentDetailTable> answer) {
    std::lock_guard lock(mu);
    details.emplace(std::move(answer));
  });
  // Machine 0's description has come back (its call's record is written as
  // its reply arrives) and machine 1 holds both questions.
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        return Answered(Machine(0), "InfoService/GetInfo") == 1 &&
               Received(Machine(1), "StatusService/GetNetInterfaceStatus") == 1 &&
               Received(Machine(1), "InfoService/GetInfo") == 1;
      },
      seconds(30)));
  {
    std::lock_guard lock(mu);
    EXPECT_FALSE(rnics.has_value());
    EXPECT_FALSE(details.has_value());
  }

  // Cancelled only after machine 0's info has come back. Earlier, its call could have been
  // cancelled too, and the check that its entry is up would fail.
  ctx.Cancel();
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        std::lock_guard lock(mu);
        return rnics.has_value() && details.has_value();
      },
      seconds(30)));
  ASSERT_FALSE(*rnics);
  EXPECT_EQ(rnics->error().code(), grpc::StatusCode::CANCELLED);
  ASSERT_TRUE(*details) << (*details).error().message();
  EXPECT_TRUE((*details)->at(AgentID(Machine(0))).IsUp());
  ASSERT_TRUE((*details)->at(AgentID(Machine(1))).err.has_value());
  EXPECT_EQ((*details)->at(AgentID(Machine(1))).err->code(), grpc::StatusCode::CANCELLED);
}

}  // namespace
}  // namespace qavo
