/*
 * Carries out one cluster-test run at a time on a background thread and keeps its outcome in a
 * state record. StartTest marks the record running, fixes the test order and spawns the thread;
 * there RunClusterTest opens private agent connections, passes them to RunTests, closes them and
 * turns the stored error into the final state. StopTest only cancels the run's context, so a stop
 * takes effect when the test in progress returns. The record is used from both threads, while
 * run_context_ and run_thread_ are touched only by the calling side.
 */
#include "clustertest/test_cluster_controller_impl.h"

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/async/parallel_map.h"
#include "base/error/status_error.h"
#include "clustertest/test_order.h"
#include "clustertest/test_run_state.h"
#include "schema/enum_text.h"

namespace qavo {
namespace {

constexpr int kGrpcCancelled = 1;

// Takes ints because protobuf's C++ API holds a repeated enum field as ints.
std::vector<std::string> TestTypeNames(const std::vector<int>& types) {
  std::vector<std::string> names;
  names.reserve(types.size());
  for (const int type : types) names.push_back(EnumText(static_cast<yorngrpc::TestClusterType>(type)));
  return names;
}

// Only the cancelled call's own status error means the run was stopped; an
// error that wraps one is a failure like any other.
bool IsCancelledCall(const Error& err) { return IsStatusError(err) && err.code() == kGrpcCancelled; }

// A skipped test counts as not passed, yet its num_failed stays at the default 0, since nothing
// was measured. The error text names the dependency, as in "(GW-Link)".
yorngrpc::TestClusterReply SkippedTestReply(int type, int failed_dependency) {
  yorngrpc::TestClusterReply reply;
  reply.set_test(static_cast<yorngrpc::TestClusterType>(type));
  reply.set_passed(false);
  reply.set_duration(0);
  yorngrpc::TestClusterResult& result = *reply.mutable_result();
  result.set_summary("Test skipped");
  result.add_errors("Test did not run because of an earlier dependency test failure (" +
                    std::string(GetTestClusterTypeStr(failed_dependency)) + ")");
  return reply;
}

class TestClusterControllerImpl final : public TestClusterController {
 public:
  TestClusterControllerImpl(LoggerPtr logger, PrivateYornFactory make_yorn, ClusterTestRunner run_test,
                            ClusterTestTimings timings)
      : log_(logger->Child(std::array<LogValue, 2>{"component", "test_cluster_controller"})),
        make_yorn_(std::move(make_yorn)),
        run_test_(std::move(run_test)),
        timings_(timings) {}

  // The run thread uses this object, and destroying a std::thread that is still joinable ends the
  // process, so the thread must be joined first.
  ~TestClusterControllerImpl() override { Close(); }

  TestClusterControllerImpl(const TestClusterControllerImpl&) = delete;
  TestClusterControllerImpl& operator=(const TestClusterControllerImpl&) = delete;

  TestClusterRunStatus GetTestStatus() override;
  Result<void> StartTest(yorngrpc::TestClusterStartRequest& request, const fabric::Cluster& cluster,
                         const AgentStates& agents) override;
  Result<void> StopTest() override;

  void Close() override {
    // Cancelled before the join, which would otherwise wait for the run to reach its natural end.
    // When Close has been called already, the destructor's second call finds no thread to join.
    run_context_.Cancel();
    if (run_thread_.joinable()) run_thread_.join();
  }

 private:
  // The whole background run; sets the final state last.
  void RunClusterTest(const Context& ctx, const yorngrpc::TestClusterStartRequest& request, const AgentStates& agents,
                      const fabric::Cluster& cluster);
  // Runs the ordered tests; stores the replies or the error that ended them.
  void RunTests(const Context& ctx, const Logger& log, Yorn& yorn, const yorngrpc::TestClusterStartRequest& request,
                const fabric::Cluster& cluster);
  // A private fabric core object connected to every agent of the cluster.
  Result<std::unique_ptr<Yorn>> InstantiateYorn(const fabric::Cluster& cluster, const AgentStates& agents);
  void TeardownYorn(Yorn& yorn);
  void SetFinalState();

  // These four are set in the constructor and const, so the run thread reads them without a lock.
  const LoggerPtr log_;
  const PrivateYornFactory make_yorn_;
  const ClusterTestRunner run_test_;
  const ClusterTestTimings timings_;
  TestRunState state_;
  // The context of the run started last; cancelling it stops that run.
  Context run_context_ = Context::Background();
  // Stays joinable after its run has ended, until the next StartTest or Close joins it.
  std::thread run_thread_;
};

TestClusterRunStatus TestClusterControllerImpl::GetTestStatus() {
  const LoggerPtr log = log_->Child(std::array<LogValue, 2>{"operation", "get_test_results"});
  const yorngrpc::TestClusterState state = state_.GetState();
  if (state == yorngrpc::TCS_UNDEFINED) {
    const Error err("no test results found. Please start a test first");
    log->Error("test_state_undefined", "what", err);
    // Reading the status before any run writes the error into the record, so that it comes back
    // with the status; StartTest clears it again.
    state_.ResetResults();
    state_.SetError(err);
    return state_.GetStatus();
  }
  const std::string cluster_id = state_.GetClusterID();
  log->Notice("get_test_results", "cluster_id", cluster_id);
  // The switch only chooses what to log. The status is read from the record afterwards, so it can
  // be newer than the state logged here.
  switch (state) {
    case yorngrpc::TCS_RUNNING:
      log->Warn("test_state_running", "message",
                "a test is running in cluster " + cluster_id + ". Cannot fetch the test results yet");
      break;
    case yorngrpc::TCS_STOPPED:
      log->Warn("test_state_stopped", "message",
                "last test was stopped for cluster " + cluster_id + ". No results to show");
      break;
    case yorngrpc::TCS_FAILED:
      log->Error("test_state_failed", "what", state_.GetError());
      break;
    default:
      log->Info("retrieving_test_results", "test_state", EnumText(state), "cluster_id", cluster_id);
      break;
  }
  return state_.GetStatus();
}

Result<void> TestClusterControllerImpl::StartTest(yorngrpc::TestClusterStartRequest& request,
                                                  const fabric::Cluster& cluster, const AgentStates& agents) {
  const LoggerPtr log = log_->Child(std::array<LogValue, 2>{"operation", "start_test"});
  // Checked before anything is changed: a refused start leaves the record of the current run and
  // the caller's request untouched.
  if (state_.GetState() == yorngrpc::TCS_RUNNING) {
    const Error err("a test is running. Cannot start new test");
    log->Error("test_is_running", "what", err);
    return Fail(err);
  }
  // The previous run has set its final state, so its thread is ending.
  if (run_thread_.joinable()) run_thread_.join();

  state_.ResetResults();
  state_.ResetError();
  // Set before the thread exists, so a status reading or a second start right after this call
  // already finds a run going on.
  state_.SetState(yorngrpc::TCS_RUNNING);
  state_.SetClusterID(request.cluster_id());

  const std::vector<int> ordered =
      GetAllTestsOrdered(std::vector<int>(request.test_cluster_type().begin(), request.test_cluster_type().end()));
  // The ordered list replaces the caller's before the thread copies the request, so the caller
  // sees the same order that RunTests walks.
  request.clear_test_cluster_type();
  for (const int type : ordered) request.add_test_cluster_type(static_cast<yorngrpc::TestClusterType>(type));
  log->Info("starting_test", "cluster_id", request.cluster_id(), "tests_to_run", TestTypeNames(ordered));

  // A run outlives the call that starts it: its context is a fresh root.
  run_context_ = Context::Background().WithTimeout(timings_.run_deadline);
  // Everything is captured by value, because the caller's references may be gone once StartTest
  // returns. Assigning to a thread that is still joinable would end the process, which is why the
  // previous one was joined above.
  run_thread_ = std::thread(
      [this, ctx = run_context_, request, agents, cluster] { RunClusterTest(ctx, request, agents, cluster); });
  return {};
}

Result<void> TestClusterControllerImpl::StopTest() {
  const LoggerPtr log = log_->Child(std::array<LogValue, 2>{"operation", "stop_test"});
  if (state_.GetState() != yorngrpc::TCS_RUNNING) {
    const Error err("no test is running. Nothing to stop");
    log->Error("no_test_running", "what", err);
    return Fail(err);
  }
  log->Info("stopping_test", "cluster_id", state_.GetClusterID());
  // The state is left alone: it changes only when the run thread has wound down, so a start
  // straight after a stop can still be refused.
  run_context_.Cancel();
  return {};
}

void TestClusterControllerImpl::RunClusterTest(const Context& ctx, const yorngrpc::TestClusterStartRequest& request,
                                               const AgentStates& agents, const fabric::Cluster& cluster) {
  const LoggerPtr log = log_->Child(std::array<LogValue, 2>{"component", "async_cluster_test"});
  log->Notice("started");
  state_.ResetError();
  state_.ResetResults();
  state_.SetClusterID(request.cluster_id());

  // A child context: a stop or the deadline reaches it through ctx, and it can be cancelled below
  // without touching the run's own context.
  const Context tests_ctx = ctx.WithCancel();
  // Opening takes no context, so a stop that arrives meanwhile is first seen by the first test.
  Result<std::unique_ptr<Yorn>> yorn = InstantiateYorn(cluster, agents);
  if (yorn) {
    RunTests(tests_ctx, *log, **yorn, request, cluster);
  } else {
    state_.SetState(yorngrpc::TCS_FAILED);
    state_.ResetResults();
    // Stored as it came; SetFinalState adds the cluster ID to its text.
    state_.SetError(yorn.error());
  }
  // Work still hanging on the tests' context is told to end before its connections are closed.
  tests_ctx.Cancel();
  // When opening fails, InstantiateYorn has already torn down its own object.
  if (yorn) TeardownYorn(**yorn);
  SetFinalState();
}

void TestClusterControllerImpl::RunTests(const Context& ctx, const Logger& log, Yorn& yorn,
                                         const yorngrpc::TestClusterStartRequest& request,
                                         const fabric::Cluster& cluster) {
  // Outcomes of this run only, by test type; a test that was not requested has no entry.
  std::map<int, bool> passed;
  std::vector<yorngrpc::TestClusterReply> replies;
  for (const int type : request.test_cluster_type()) {
    log.Info("launch_test", "test_type", EnumText(static_cast<yorngrpc::TestClusterType>(type)));
    const auto dependencies = TestDependencies(type);
    // A dependency blocks the test only if it has an entry and did not pass. A sync link test
    // requested alone therefore runs, but after a failed gateway link test it is skipped.
    const auto failed = std::ranges::find_if(dependencies, [&](int dependency) {
      const auto outcome = passed.find(dependency);
      return outcome != passed.end() && !outcome->second;
    });
    if (failed != dependencies.end()) {
      replies.push_back(SkippedTestReply(type, *failed));
      log.Error("dependency_test_failed", "test_type", EnumText(static_cast<yorngrpc::TestClusterType>(type)));
      // Recording the skip as a failure makes skips cascade: failed cabling skips the gateway link
      // test, and that skip in turn skips the sync link test, whose reply names the gateway link
      // test and not cabling.
      passed[type] = false;
      continue;
    }
    yorngrpc::TestClusterRequest test_request;
    test_request.set_cluster_id(request.cluster_id());
    test_request.set_test(static_cast<yorngrpc::TestClusterType>(type));
    Result<yorngrpc::TestClusterReply> reply = run_test_(ctx, *log_, yorn, test_request, cluster, timings_);
    // An error ends the run, whereas a reply that did not pass only affects its dependants. The
    // replies gathered so far are dropped with the local list.
    if (!reply) {
      state_.ResetResults();
      // Kept unwrapped, because SetFinalState tells a stop from a failure by this very error; the
      // branch below only chooses the log record.
      state_.SetError(reply.error());
      if (IsCancelledCall(reply.error())) {
        log.Notice("stopped_async_test");
      } else {
        log.Error("failed_async_test", "what", reply.error());
      }
      return;
    }
    passed[type] = reply->passed();
    replies.push_back(std::move(*reply));
  }
  const yorngrpc::TestClusterState state = state_.GetState();
  if (state != yorngrpc::TCS_RUNNING) {
    log.Error("unexpected_error", "what", Error("test state is " + EnumText(state)));
    return;
  }
  // Handed over in one step after the last test, so a status read during the run shows no replies.
  state_.SetResults(std::move(replies));
  log.Notice("finished_async_test");
}

Result<std::unique_ptr<Yorn>> TestClusterControllerImpl::InstantiateYorn(const fabric::Cluster& cluster,
                                                                         const AgentStates& agents) {
  const LoggerPtr log = log_->Child(std::array<LogValue, 2>{"initiateyorn", "testcluster"});
  std::unique_ptr<Yorn> yorn = make_yorn_(log->Child(std::array<LogValue, 2>{"component", "yorn"}));
  std::vector<AgentAddress> addresses;
  for (const AgentID& id : cluster.GetAgentIDs()) {
    log->Info("connect_to_agent", "agent_id", id.String());
    std::string host;
    std::uint32_t port = 0;
    // An agent without a stored spec keeps the empty host and port 0 and is still passed on, so it
    // is left to the open call to accept or refuse it.
    if (const auto stored = agents.find(id); stored != agents.end() && stored->second.spec) {
      host = stored->second.spec->host();
      port = stored->second.spec->port();
    }
    addresses.push_back({id, std::move(host), port});
  }
  if (Result<void> opened = yorn->OpenAgents(addresses, "", true); !opened) {
    log->Error("could_not_connect_to_agent", "what", opened.error());
    // Some agents may be connected by the time one fails, so those the object lists are closed
    // before it is destroyed.
    TeardownYorn(*yorn);
    return Fail(opened.error());
  }
  return yorn;
}

// Works under a background context, so the connections are closed even when the run's own context
// was cancelled or has expired.
void TestClusterControllerImpl::TeardownYorn(Yorn& yorn) {
  const LoggerPtr log = log_->Child(std::array<LogValue, 2>{"component", "teardown"});
  const AgentIDs ids = yorn.ListAgents();
  for (const AgentID& id : ids) log->Info("disconnect_from_agent", "agent_id", id.String());
  // Dropping a connection takes a while: the agents are closed side by side.
  const std::vector<Result<void>> closed = ParallelMap(
      Context::Background(), ids, [&yorn](const Context&, const AgentID& id) { return yorn.CloseAgent(id); },
      yorn.executor());
  // A failed close is only logged; it does not change how the run ended.
  for (const Result<void>& each : closed) {
    if (!each) log_->Error("failed_to_close_agent", "what", each.error());
  }
}

// Derives the end of the run from the stored error. None means finished, even if tests did not
// pass; a cancelled call's own status means stopped, and the error is dropped; anything else means
// failed. An Internal status "boom" in cluster c1 becomes "test cluster with cluster ID c1: rpc
// error: code = Internal desc = boom".
void TestClusterControllerImpl::SetFinalState() {
  yorngrpc::TestClusterState state = yorngrpc::TCS_FINISHED;
  if (const std::optional<Error> err = state_.GetError(); err && IsCancelledCall(*err)) {
    state = yorngrpc::TCS_STOPPED;
    state_.ResetError();
  } else if (err) {
    state = yorngrpc::TCS_FAILED;
    state_.SetError(Error("test cluster with cluster ID " + state_.GetClusterID() + ": " + StatusErrorText(*err)));
  }
  log_->Notice("setting_test_cluster_state", "state", EnumText(state));
  // Set after the error has been cleared or rewritten, so whoever sees the final state of a run
  // also finds its final error.
  state_.SetState(state);
}

}  // namespace

TestClusterControllerPtr NewTestClusterControllerImpl(LoggerPtr logger, PrivateYornFactory make_yorn,
                                                      ClusterTestRunner run_test, ClusterTestTimings timings) {
  return std::make_unique<TestClusterControllerImpl>(std::move(logger), std::move(make_yorn), std::move(run_test),
                                                     timings);
}

}  // namespace qavo
