// The run controller with a scripted test runner and a mock private fabric
// core: the order and skips of a run, how a run ends (finished, stopped,
// failed, past its deadline), the private connections, the status record
// at every step, and the error records a reader of the log finds.
#include "clustertest/test_cluster_controller_impl.h"

#include <gmock/gmock.h>
#include <grpcpp/support/status.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/grpc_errors.h"
#include "fabric/cluster/cluster.h"
#include "testing/mocks/mock_yorn_testing.h"
#include "testing/mocks/recording_logger_testing.h"
#include "testing/process/wait_until_testing.h"

namespace qavo {
namespace {

using ::testing::_;
using ::testing::NiceMock;
using ::testing::Return;
using ::testing::UnorderedElementsAre;

// One domain with four QCUs for each of the agents a1 and a2, eight in all. The agents are known
// to the cluster only through their QCUs, and the controller connects to both.
fabric::Cluster TwoAgentCluster() {
  fabric::QcuLinkDomain domain;
  for (const char* id : {"a1", "a2"}) {
    const AgentDetails details = AgentDetails::New(AgentID(id), Platform::QCUMP2, {}, "").details;
    for (int hw = 0; hw < 4; ++hw) domain.qcus.emplace_back(details, hw, 0);
  }
  return fabric::Cluster(fabric::GatewayLinkDomainTopology::LINE, {domain});
}

// Only a1 has a stored record. The missing a2 exercises the case of an agent without a spec, which
// is dialled with an empty host and port 0.
AgentStates StoredAgents() {
  AgentState a1;
  a1.spec.emplace();
  a1.spec->set_host("10.0.0.1");
  a1.spec->set_port(4001);
  return {{AgentID("a1"), a1}};
}

// Leaves the test type unset, as the fixture's runner fills it in. A failed reply carries
// num_failed 1, which sets it apart from a skipped test's 0.
yorngrpc::TestClusterReply Reply(bool passed) {
  yorngrpc::TestClusterReply reply;
  reply.set_passed(passed);
  reply.mutable_result()->set_summary(passed ? "ok" : "bad");
  reply.mutable_result()->set_num_failed(passed ? 0 : 1);
  return reply;
}

// The bare status error, with no wrap around it: the one form that the controller takes for a
// stop.
Error CancelledCall() { return StatusError(grpc::Status(grpc::StatusCode::CANCELLED, "Agent a1: GetInfo: cancelled")); }

// Holds a controller together with what its mock connections and scripted runner record. A test
// calls MakeController, then Start, then WaitForEnd, and reads the records after that.
class TestClusterControllerImplTest : public testing::Test {
 protected:
  // A controller whose runner answers `outcome(type, ctx)` and records the
  // types it ran.
  void MakeController(std::function<Result<yorngrpc::TestClusterReply>(int, const Context&)> outcome,
                      ClusterTestTimings timings = {}) {
    // Replacing the controller destroys the previous one, which cancels and joins a run still
    // going on.
    controller_ = NewTestClusterControllerImpl(
        log_.logger(),
        [this](LoggerPtr) {
          auto yorn = std::make_unique<NiceMock<MockYorn>>();
          // The controller calls OpenAgents with a list; the calls are seen here one agent at a
          // time.
          ON_CALL(*yorn, OpenAgent(_, _, _, _, _))
              .WillByDefault([this](const AgentID& id, const std::string& host, std::uint32_t port,
                                    const std::string& version, bool ignore_version) -> Result<void> {
                const std::lock_guard lock(mu_);
                opened_.push_back(id.String() + "@" + host + ":" + std::to_string(port) + " version=" + version +
                                  " ignore=" + (ignore_version ? "true" : "false"));
                // Refused only after it was recorded, and only for a2, so the run fails with one
                // agent already opened.
                if (fail_open_ && id == AgentID("a2")) return Fail(Error("dial failed"));
                return {};
              });
          // Both agents are listed whether or not a2 could be opened, so a teardown tries to close
          // both even after a failed opening.
          ON_CALL(*yorn, ListAgents()).WillByDefault(Return(AgentIDs{AgentID("a1"), AgentID("a2")}));
          ON_CALL(*yorn, CloseAgent(_)).WillByDefault([this](const AgentID& id) -> Result<void> {
            // The agents are closed in parallel, so these calls can overlap and the list needs the
            // lock.
            const std::lock_guard lock(mu_);
            closed_.push_back(id.String());
            if (fail_close_ && id == AgentID("a2")) return Fail(Error("a2 still busy"));
            return {};
          });
          return yorn;
        },
        [this, outcome](const Context& ctx, const Logger&, Yorn&, const yorngrpc::TestClusterRequest& request,
                        const fabric::Cluster&, const ClusterTestTimings&) {
          {
            // The lock has a scope of its own, released before the outcome is asked for. An
            // outcome may block until the run is stopped, and meanwhile the test calls Ran, which
            // takes the same lock.
            const std::lock_guard lock(mu_);
            ran_.push_back(request.test());
          }
          Result<yorngrpc::TestClusterReply> reply = outcome(request.test(), ctx);
          // Lets an outcome return a plain Reply without knowing its type, while the test can
          // still check the order of the replies.
          if (reply) reply->set_test(request.test());
          return reply;
        },
        timings);
  }

  // Uses the member request_ and not a local one, so a test can inspect the order that StartTest
  // writes back.
  Result<void> Start(std::vector<yorngrpc::TestClusterType> tests) {
    request_ = {};
    request_.set_cluster_id("c1");
    for (const auto type : tests) request_.add_test_cluster_type(type);
    // Counted before the start: a quick run could log its final state before a later count, and
    // WaitForEnd would then wait for a record that never comes.
    final_states_before_ = log_.Events("setting_test_cluster_state").size();
    return controller_->StartTest(request_, TwoAgentCluster(), StoredAgents());
  }

  // Waits until the run has set its final state, and returns the status. A
  // run whose connections cannot open is failed before it tears them down
  // and sets its final state, so the state alone does not tell its end: the
  // final state's record does, and the state follows it.
  TestClusterRunStatus WaitForEnd() {
    EXPECT_TRUE(test::WaitUntil(
        [&] {
          // The state is asked for only once a new record has appeared, which also keeps the log
          // short, as GetTestStatus logs on each call. The second condition covers the moment
          // between the record and the state.
          return log_.Events("setting_test_cluster_state").size() > final_states_before_ &&
                 controller_->GetTestStatus().reply.test_state() != yorngrpc::TCS_RUNNING;
        },
        std::chrono::seconds(10)));
    return controller_->GetTestStatus();
  }

  // Returns a copy made under the lock, so it can be polled while the run thread adds to the list.
  std::vector<int> Ran() {
    const std::lock_guard lock(mu_);
    return ran_;
  }

  // Shared by all controllers a test makes and not cleared between runs, hence the count kept
  // below.
  test::RecordingLogger log_;
  std::size_t final_states_before_ = 0;  // final-state records before the last start
  // Guards the three lists that follow, which the run's threads fill and the test reads.
  std::mutex mu_;
  std::vector<int> ran_;
  std::vector<std::string> opened_;
  std::vector<std::string> closed_;
  // Both flags are set by a test before it starts a run, since the run's threads read them.
  bool fail_open_ = false;
  bool fail_close_ = false;
  yorngrpc::TestClusterStartRequest request_;
  // Declared last, so it is destroyed first: its destructor joins the run thread while the log,
  // the mutex and the lists that the thread uses still exist.
  TestClusterControllerPtr controller_;
};

TEST_F(TestClusterControllerImplTest, StatusBeforeAnyRunAndStopWithoutRun) {
  MakeController([](int, const Context&) { return Reply(true); });
  const TestClusterRunStatus status = controller_->GetTestStatus();
  EXPECT_EQ(status.reply.test_state(), yorngrpc::TCS_UNDEFINED);
  EXPECT_EQ(status.reply.cluster_id(), "");
  ASSERT_TRUE(status.error);
  EXPECT_EQ(status.error->message(), "no test results found. Please start a test first");
  // A stop is refused in the same way before the first run as after a finished one.
  const Result<void> stopped = controller_->StopTest();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(), "no test is running. Nothing to stop");
}

TEST_F(TestClusterControllerImplTest, FailedCablingSkipsItsDependantsInCascade) {
  // Cabling is the one test that answers as not passed; whatever else fails in this run does so by
  // being skipped.
  MakeController([](int type, const Context&) { return Reply(type != yorngrpc::TCT_QCUCL_CABLING); });
  ASSERT_TRUE(Start({}).has_value());
  // An empty request is replaced by these seven tests, and the order is in request_ as soon as
  // StartTest returns.
  const std::vector<int> order{yorngrpc::TCT_QCUCL_CABLING, yorngrpc::TCT_GW_LINK, yorngrpc::TCT_SYNC_LINK,
                               yorngrpc::TCT_LINK_TRAINING, yorngrpc::TCT_TRAFFIC, yorngrpc::TCT_VERSIONS,
                               yorngrpc::TCT_GW_TRAFFIC};
  EXPECT_EQ(std::vector<int>(request_.test_cluster_type().begin(), request_.test_cluster_type().end()), order);

  const TestClusterRunStatus status = WaitForEnd();
  EXPECT_EQ(status.reply.test_state(), yorngrpc::TCS_FINISHED);
  EXPECT_EQ(status.reply.cluster_id(), "c1");
  EXPECT_FALSE(status.error);
  // Only the tests that were not skipped reach the runner.
  EXPECT_EQ(Ran(), (std::vector<int>{yorngrpc::TCT_QCUCL_CABLING, yorngrpc::TCT_VERSIONS}));
  ASSERT_EQ(status.reply.test_cluster_reply_size(), 7);
  // Keys are positions in the order above, values the dependency named in the reply. Position 2,
  // the sync link test, names the gateway link test, which was itself skipped, and not cabling.
  // Positions 0 and 5 are absent because those tests ran.
  const std::map<int, std::string> skipped_by{
      {1, "Cabling"}, {2, "GW-Link"}, {3, "Cabling"}, {4, "Cabling"}, {6, "GW-Link"}};
  for (int i = 0; i < 7; ++i) {
    const yorngrpc::TestClusterReply& reply = status.reply.test_cluster_reply(i);
    EXPECT_EQ(reply.test(), order[i]);
    if (!skipped_by.contains(i)) continue;
    EXPECT_FALSE(reply.passed()) << i;
    EXPECT_EQ(reply.duration(), 0);
    EXPECT_EQ(reply.result().summary(), "Test skipped");
    EXPECT_EQ(reply.result().num_failed(), 0u);
    EXPECT_THAT(reply.result().errors(),
                testing::ElementsAre("Test did not run because of an earlier dependency test failure (" +
                                     skipped_by.at(i) + ")"));
  }
  EXPECT_TRUE(status.reply.test_cluster_reply(5).passed());
  // Seven tests less the two that ran.
  EXPECT_EQ(log_.Events("dependency_test_failed").size(), 5u);
  EXPECT_EQ(log_.Events("finished_async_test").size(), 1u);
}

TEST_F(TestClusterControllerImplTest, HowARunEnds) {
  struct Case {
    const char* name;
    // What the runner returns for the TCT_PFC_SETTINGS test; the versions test beside it passes.
    Result<yorngrpc::TestClusterReply> second;
    yorngrpc::TestClusterState state;
    const char* error;  // null: none
  };
  // The first case shows that a test which did not pass still lets the run finish. The second and
  // third differ only in the wrap: the bare cancelled status stops the run without an error, the
  // wrapped one fails it and is reported by its outer text.
  const Case kCases[] = {
      {"every test ran", Reply(false), yorngrpc::TCS_FINISHED, nullptr},
      {"cancelled call's own status", Fail(CancelledCall()), yorngrpc::TCS_STOPPED, nullptr},
      {"wrapped cancellation", Fail(Error::Wrap("wrapped: x", CancelledCall())), yorngrpc::TCS_FAILED,
       "test cluster with cluster ID c1: wrapped: x"},
      {"agent failure", Fail(StatusError(grpc::Status(grpc::StatusCode::INTERNAL, "boom"))), yorngrpc::TCS_FAILED,
       "test cluster with cluster ID c1: rpc error: code = Internal desc = boom"},
  };
  for (const Case& c : kCases) {
    // Captures the case by reference, which holds because WaitForEnd keeps this iteration going
    // until the run has made its last call to the runner.
    MakeController([&](int type, const Context&) -> Result<yorngrpc::TestClusterReply> {
      return type == yorngrpc::TCT_PFC_SETTINGS ? c.second : Reply(true);
    });
    ASSERT_TRUE(Start({yorngrpc::TCT_VERSIONS, yorngrpc::TCT_PFC_SETTINGS}).has_value()) << c.name;
    const TestClusterRunStatus status = WaitForEnd();
    EXPECT_EQ(status.reply.test_state(), c.state) << c.name;
    EXPECT_EQ(status.error.has_value(), c.error != nullptr) << c.name;
    if (c.error != nullptr && status.error) {
      EXPECT_EQ(status.error->message(), c.error) << c.name;
    }
    // The replies of the tests before an error are discarded.
    EXPECT_EQ(status.reply.test_cluster_reply_size(), c.state == yorngrpc::TCS_FINISHED ? 2 : 0) << c.name;
  }
}

TEST_F(TestClusterControllerImplTest, UnknownTestTypeRunsInPlace) {
  MakeController([](int type, const Context&) -> Result<yorngrpc::TestClusterReply> {
    // 0 is TCT_UNDEFINED; the scripted runner refuses it, which ends the run with an error.
    if (type == 0) return Fail(Error("test \"TCT_UNDEFINED\" is unknown"));
    return Reply(true);
  });
  // The ordering neither drops the unknown type nor moves it forward: the runner gets it second,
  // and its error fails the run although the versions test passed.
  ASSERT_TRUE(Start({yorngrpc::TCT_VERSIONS, yorngrpc::TCT_UNDEFINED}).has_value());
  const TestClusterRunStatus status = WaitForEnd();
  EXPECT_EQ(Ran(), (std::vector<int>{yorngrpc::TCT_VERSIONS, yorngrpc::TCT_UNDEFINED}));
  EXPECT_EQ(status.reply.test_state(), yorngrpc::TCS_FAILED);
  ASSERT_TRUE(status.error);
  EXPECT_EQ(status.error->message(), "test cluster with cluster ID c1: test \"TCT_UNDEFINED\" is unknown");
}

TEST_F(TestClusterControllerImplTest, StopCancelsTheRunningTest) {
  // Atomic because the run thread sets it while the test thread polls it.
  std::atomic<bool> in_test = false;
  MakeController([&](int, const Context& ctx) -> Result<yorngrpc::TestClusterReply> {
    in_test = true;
    // The limit turns a cancellation that never arrives into a failed run with its own message, so
    // the test does not hang.
    if (!test::WaitUntil([&] { return ctx.Done(); }, std::chrono::seconds(30))) return Fail(Error("not cancelled"));
    return Fail(CancelledCall());
  });
  ASSERT_TRUE(Start({yorngrpc::TCT_VERSIONS}).has_value());
  // Only a stop sent after the runner was entered tests the cancelling of a running test.
  ASSERT_TRUE(test::WaitUntil([&] { return in_test.load(); }, std::chrono::seconds(10)));

  const TestClusterRunStatus running = controller_->GetTestStatus();
  EXPECT_EQ(running.reply.test_state(), yorngrpc::TCS_RUNNING);
  EXPECT_EQ(running.reply.cluster_id(), "c1");
  EXPECT_FALSE(running.error);
  // Start takes its count of final states again here, but no run has ended yet, so WaitForEnd
  // below still waits for the first run.
  const Result<void> second = Start({yorngrpc::TCT_VERSIONS});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "a test is running. Cannot start new test");

  EXPECT_TRUE(controller_->StopTest().has_value());
  const TestClusterRunStatus stopped = WaitForEnd();
  EXPECT_EQ(stopped.reply.test_state(), yorngrpc::TCS_STOPPED);
  EXPECT_FALSE(stopped.error);
  EXPECT_EQ(stopped.reply.test_cluster_reply_size(), 0);
  EXPECT_EQ(log_.Events("stopped_async_test").size(), 1u);
  // The state has left TCS_RUNNING, so there is nothing more to stop.
  const Result<void> again = controller_->StopTest();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "no test is running. Nothing to stop");

  // A new run starts from a clean record.
  MakeController([](int, const Context&) { return Reply(true); });
  ASSERT_TRUE(Start({yorngrpc::TCT_VERSIONS}).has_value());
  EXPECT_EQ(WaitForEnd().reply.test_cluster_reply_size(), 1);
}

TEST_F(TestClusterControllerImplTest, RunPastItsDeadlineFails) {
  ClusterTestTimings timings;
  // Short enough to expire while the runner waits for its context to end.
  timings.run_deadline = std::chrono::milliseconds(20);
  MakeController(
      [](int, const Context& ctx) -> Result<yorngrpc::TestClusterReply> {
        if (!test::WaitUntil([&] { return ctx.Done(); }, std::chrono::seconds(30))) return Fail(Error("no deadline"));
        // The context is done, so Err holds a value. It is the deadline's error and not a
        // cancelled call's status, so the run ends failed and not stopped.
        return Fail(*ctx.Err());
      },
      timings);
  ASSERT_TRUE(Start({yorngrpc::TCT_VERSIONS}).has_value());
  const TestClusterRunStatus status = WaitForEnd();
  EXPECT_EQ(status.reply.test_state(), yorngrpc::TCS_FAILED);
  ASSERT_TRUE(status.error);
  EXPECT_EQ(status.error->message(), "test cluster with cluster ID c1: context deadline exceeded");
}

TEST_F(TestClusterControllerImplTest, PrivateConnectionsOpenedWithoutVersionCheckAndClosed) {
  MakeController([](int, const Context&) { return Reply(true); });
  ASSERT_TRUE(Start({yorngrpc::TCT_VERSIONS}).has_value());
  EXPECT_EQ(WaitForEnd().reply.test_state(), yorngrpc::TCS_FINISHED);
  const std::lock_guard lock(mu_);
  // Both agents are opened with an empty version and the check ignored. a2 has no stored record,
  // hence the empty host and port 0.
  EXPECT_EQ(opened_, (std::vector<std::string>{"a1@10.0.0.1:4001 version= ignore=true", "a2@:0 version= ignore=true"}));
  // The private connections are closed side by side, in no fixed order.
  EXPECT_THAT(closed_, UnorderedElementsAre("a1", "a2"));
}

TEST_F(TestClusterControllerImplTest, ConnectionThatCannotOpenFailsTheRun) {
  fail_open_ = true;
  MakeController([](int, const Context&) { return Reply(true); });
  ASSERT_TRUE(Start({yorngrpc::TCT_VERSIONS}).has_value());
  const TestClusterRunStatus status = WaitForEnd();
  EXPECT_EQ(status.reply.test_state(), yorngrpc::TCS_FAILED);
  ASSERT_TRUE(status.error);
  EXPECT_EQ(status.error->message(), "test cluster with cluster ID c1: dial failed");
  // No test may run when the connections could not all be opened.
  EXPECT_TRUE(Ran().empty());
  EXPECT_EQ(log_.Events("could_not_connect_to_agent").size(), 1u);
  const std::lock_guard lock(mu_);
  // The private connections are closed side by side, in no fixed order.
  EXPECT_THAT(closed_, UnorderedElementsAre("a1", "a2"));
}

// Every error record of the controller carries its error under "what" and
// nothing else, as the logger writes a lone error: a reader of that key
// sees each failed run, refused call and failed connection.
TEST_F(TestClusterControllerImplTest, ErrorRecordsCarryTheErrorUnderWhat) {
  // Fails with a status error other than a cancellation, whose text the controller spells out in
  // full.
  const auto run_failing = [](int, const Context&) -> Result<yorngrpc::TestClusterReply> {
    return Fail(StatusError(grpc::Status(grpc::StatusCode::INTERNAL, "boom")));
  };
  // Keeps the run going until the test stops it, for the case that needs a start during a run.
  const auto run_until_stopped = [](int, const Context& ctx) -> Result<yorngrpc::TestClusterReply> {
    if (!test::WaitUntil([&] { return ctx.Done(); }, std::chrono::seconds(30))) return Fail(Error("not cancelled"));
    return Fail(CancelledCall());
  };
  struct Case {
    const char* name;
    // Brings about the error on a controller of its own; the loop below checks the log afterwards.
    std::function<void()> provoke;
    std::map<std::string, std::string> what;  // event: the text under "what"
  };
  const Case kCases[] = {
      {"status before any run",
       [&] {
         MakeController(run_failing);
         (void)controller_->GetTestStatus();
       },
       {{"test_state_undefined", "no test results found. Please start a test first"}}},
      {"stop without a run",
       [&] {
         MakeController(run_failing);
         (void)controller_->StopTest();
       },
       {{"no_test_running", "no test is running. Nothing to stop"}}},
      {"start during a run",
       [&] {
         MakeController(run_until_stopped);
         ASSERT_TRUE(Start({yorngrpc::TCT_VERSIONS}).has_value());
         // The runner has noted its test, so the second start and the stop both meet a run in the
         // middle of a test. This relies on ran_ being emptied before each case.
         ASSERT_TRUE(test::WaitUntil([&] { return !Ran().empty(); }, std::chrono::seconds(10)));
         (void)Start({yorngrpc::TCT_VERSIONS});
         ASSERT_TRUE(controller_->StopTest().has_value());
         // The run must be over before the next case clears the log, or its late records would
         // turn up there.
         WaitForEnd();
       },
       {{"test_is_running", "a test is running. Cannot start new test"}}},
      {"a test fails and its status is read",
       [&] {
         MakeController(run_failing);
         ASSERT_TRUE(Start({yorngrpc::TCT_VERSIONS}).has_value());
         // WaitForEnd reads the status of the failed run, which is what writes the
         // test_state_failed record.
         WaitForEnd();
       },
       {{"failed_async_test", "rpc error: code = Internal desc = boom"},
        {"test_state_failed", "test cluster with cluster ID c1: rpc error: code = Internal desc = boom"}}},
      {"a private connection cannot be opened",
       [&] {
         // Set before the start, as the opening happens early on the run thread.
         fail_open_ = true;
         MakeController(run_failing);
         ASSERT_TRUE(Start({yorngrpc::TCT_VERSIONS}).has_value());
         WaitForEnd();
       },
       {{"could_not_connect_to_agent", "dial failed"}}},
      {"a private connection cannot be closed",
       [&] {
         fail_close_ = true;
         // The test itself passes: a connection that does not close leaves its error in the log
         // alone.
         MakeController([](int, const Context&) { return Reply(true); });
         ASSERT_TRUE(Start({yorngrpc::TCT_VERSIONS}).has_value());
         WaitForEnd();
       },
       {{"failed_to_close_agent", "a2 still busy"}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so the flags, the list of tests run and the log are put back
    // before each of them.
    fail_open_ = false;
    fail_close_ = false;
    {
      const std::lock_guard lock(mu_);
      ran_.clear();
    }
    log_.Clear();
    // A fatal assertion inside a case returns only from its lambda; this check ends the test as
    // well.
    ASSERT_NO_FATAL_FAILURE(c.provoke());
    for (const auto& [event, what] : c.what) {
      SCOPED_TRACE(event);
      // A failed run's status is logged each time it is read.
      const std::vector<nlohmann::json> records = log_.Events(event);
      // Without this, an event that was never logged would pass, as the loop below would have
      // nothing to check.
      ASSERT_FALSE(records.empty());
      for (const nlohmann::json& record : records) {
        EXPECT_EQ(record["sv"], "error");
        // Compares the whole object, so a record with any field beside "what" fails too.
        EXPECT_EQ(record["detail"], nlohmann::json({{"what", what}}));
      }
    }
  }
}

}  // namespace
}  // namespace qavo
