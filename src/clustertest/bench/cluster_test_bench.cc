// qavo_cluster_test_bench: a cluster test run of the cabling, versions and
// PFC settings tests over 256 simulated machines (64 QCU-link domains of
// four), through the run controller with its private fabric core as the
// server makes it, against a bare asynchronous replay of the same agent
// calls to the same machines (the fleet's journal of one run), all sent at
// once, each round on fresh connections as each run opens its own. The
// versions test asks its machines one after the other, so the run holds
// one round trip per machine in turn that the replay sends at once. The
// fleet runs in this process.
//
// Run without arguments it prints its table and, last, the line
// "cluster tests/bare ratio at 256 machines: R".
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "agent/call_queue.h"
#include "base/async/executor.h"
#include "base/benchmark_main.h"
#include "clustertest/private_yorn_factory.h"
#include "clustertest/test_cluster_controller_impl.h"
#include "clustertest/test_driver.h"
#include "logging/logger_impl.h"
#include "yorn-sim/fleet/fleet.h"
#include "yorn-sim/fleet/generator.h"
#include "yorn/bench/bench_fleet.h"
#include "yorn/bench/journal_replay.h"

namespace qavo {
namespace {

constexpr int kDomains = 64;
constexpr int kMachinesPerDomain = 4;
constexpr int kQcusPerMachine = 4;

// The fleet, the run's inputs and the calls one run makes; set up once.
struct ClusterTestFleet {
  std::unique_ptr<yornsim::Fleet> fleet;
  std::vector<std::string> machines;
  fabric::Cluster cluster{fabric::GatewayLinkDomainTopology::LINE, {}};
  AgentStates agents;
  std::vector<bench::Wave> waves;
};

yorngrpc::TestClusterStartRequest StartRequest() {
  yorngrpc::TestClusterStartRequest request;
  request.set_cluster_id("c1");
  for (const auto type : {yorngrpc::TCT_QCUCL_CABLING, yorngrpc::TCT_VERSIONS, yorngrpc::TCT_PFC_SETTINGS}) {
    request.add_test_cluster_type(type);
  }
  return request;
}

// Runs the three tests to their end; the final state. The status is read
// once a millisecond: a tighter poll takes a core's worth of time from the
// run it waits for.
yorngrpc::TestClusterState RunOnce(TestClusterController& controller, const ClusterTestFleet& fleet) {
  yorngrpc::TestClusterStartRequest request = StartRequest();
  if (!controller.StartTest(request, fleet.cluster, fleet.agents)) return yorngrpc::TCS_UNDEFINED;
  while (true) {
    const yorngrpc::TestClusterState state = controller.GetTestStatus().reply.test_state();
    if (state != yorngrpc::TCS_RUNNING) return state;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

const LoggerPtr& NullLogger() {
  static std::ofstream sink("/dev/null");
  static const LoggerPtr logger = NewLogger(sink);
  return logger;
}

// What the server's start-up makes for every fabric core of the process,
// the runs' private ones included. The queue goes first: its shutdown ends
// every call still in flight, so that the executor's join then waits for no
// agent.
struct ProcessFabricParts {
  Executor executor{Executor::kFanOutSlots};
  CallQueue calls;
};

TestClusterControllerPtr NewController() {
  static ProcessFabricParts parts;
  return NewTestClusterControllerImpl(NullLogger(), GrpcPrivateYornFactory(nullptr, parts.executor, parts.calls),
                                      &RunClusterTestWrapper);
}

// The journal's calls as one wave, each call on a lane of its own: no call
// waits for another, whatever order the run sent them in.
bench::Wave AllAtOnce(const std::vector<yornsim::JournalEntry>& entries) {
  bench::Wave wave;
  wave.reserve(entries.size());
  for (const yornsim::JournalEntry& entry : entries) {
    wave.push_back({bench::BareCall{entry.machine, entry.method, entry.request->SerializeAsString()}});
  }
  return wave;
}

std::optional<ClusterTestFleet> StartClusterTestFleet() {
  yornsim::GeneratorOptions options;
  options.domains = kDomains;
  options.machines_per_domain = kMachinesPerDomain;
  yornsim::FleetSpec spec = yornsim::GenerateFleet(options);
  // Machines that discover their hardware, so that every test reads them.
  for (yornsim::MachineSpec& machine : spec.machines) machine.discovery_mode = yorngrpc::DM_ZRDA;
  auto started = yornsim::Fleet::Start(spec);
  if (!started) {
    std::cerr << started.error().message() << "\n";
    return std::nullopt;
  }
  ClusterTestFleet fleet;
  fleet.fleet = std::move(*started);
  std::vector<fabric::QcuLinkDomain> domains(
      kDomains, fabric::QcuLinkDomain{fabric::QcuLinkDomainTopology::MESH, {}, Platform::QCUMP2});
  for (std::size_t i = 0; i < spec.machines.size(); ++i) {
    const std::string& id = spec.machines[i].id;
    fleet.machines.push_back(id);
    const int domain = static_cast<int>(i) / kMachinesPerDomain;
    const AgentDetails details = AgentDetails::New(AgentID(id), Platform::QCUMP2, {}, "").details;
    for (int hw = 0; hw < kQcusPerMachine; ++hw) domains[domain].qcus.emplace_back(details, hw, domain);
    AgentState agent;
    agent.spec.emplace();
    agent.spec->set_host(fleet.fleet->host());
    agent.spec->set_port(static_cast<std::uint32_t>(fleet.fleet->Port(id).value()));
    fleet.agents.emplace(AgentID(id), std::move(agent));
  }
  fleet.cluster = fabric::Cluster(fabric::GatewayLinkDomainTopology::LINE, std::move(domains));

  // One run, untimed: its journal gives the calls of the bare replay.
  fleet.fleet->journal().Clear();
  if (RunOnce(*NewController(), fleet) != yorngrpc::TCS_FINISHED) {
    std::cerr << "the cluster test run did not finish\n";
    return std::nullopt;
  }
  fleet.waves = {AllAtOnce(fleet.fleet->journal().Entries())};
  fleet.fleet->journal().Clear();
  return fleet;
}

ClusterTestFleet* SharedFleet() {
  static std::optional<ClusterTestFleet> fleet = StartClusterTestFleet();
  return fleet ? &*fleet : nullptr;
}

// The median seconds per round of each side, once measured.
struct Figures {
  double cluster_tests = 0;
  double bare = 0;
};
Figures figures;

void BM_ClusterTestRun(benchmark::State& state) {
  ClusterTestFleet* fleet = SharedFleet();
  if (fleet == nullptr) {
    state.SkipWithError("no fleet");
    return;
  }
  const TestClusterControllerPtr controller = NewController();
  for (auto _ : state) {
    if (RunOnce(*controller, *fleet) != yorngrpc::TCS_FINISHED) state.SkipWithError("the run did not finish");
    state.PauseTiming();
    fleet->fleet->journal().Clear();
    state.ResumeTiming();
  }
  state.counters["machines"] = static_cast<double>(fleet->machines.size());
}

void BM_BareReplay(benchmark::State& state) {
  ClusterTestFleet* fleet = SharedFleet();
  if (fleet == nullptr) {
    state.SkipWithError("no fleet");
    return;
  }
  std::size_t calls = 0;
  for (auto _ : state) {
    std::map<std::string, std::shared_ptr<grpc::Channel>> channels;
    for (const std::string& machine : fleet->machines) {
      channels[machine] = bench::ChannelTo(fleet->fleet->Address(machine).value());
    }
    const bench::ReplayFigures replayed = bench::Replay(fleet->waves, channels);
    if (replayed.failed > 0) state.SkipWithError("a bare call failed");
    calls = replayed.calls;
    state.PauseTiming();
    fleet->fleet->journal().Clear();
    state.ResumeTiming();
  }
  state.counters["machines"] = static_cast<double>(fleet->machines.size());
  state.counters["calls"] = static_cast<double>(calls);
}

// Keeps each benchmark's seconds per iteration for the ratio line.
class RatioReporter final : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.iterations == 0) continue;
      // With repetitions, the median stands for them.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      const double seconds = run.GetAdjustedRealTime();
      if (run.benchmark_name().starts_with("BM_ClusterTestRun")) figures.cluster_tests = seconds;
      if (run.benchmark_name().starts_with("BM_BareReplay")) figures.bare = seconds;
    }
  }
};

// Short repetitions of each side, taking turns with the other's (see main),
// the median standing for them.
void TakingTurns(benchmark::internal::Benchmark* side) {
  side->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5)->Repetitions(9)->ReportAggregatesOnly(true);
}

BENCHMARK(BM_ClusterTestRun)->Apply(&TakingTurns);
BENCHMARK(BM_BareReplay)->Apply(&TakingTurns);

}  // namespace
}  // namespace qavo

int main(int argc, char** argv) {
  if (!qavo::bench::PrepareBenchProcess()) return 1;
  // The repetitions of the two sides take turns in random order, so that on
  // a shared machine both meet the same load; a flag on the command line
  // still overrides this.
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  std::vector<char*> args(argv, argv + argc);
  args.insert(args.begin() + 1, interleave);
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  qavo::RatioReporter reporter;
  const int status = qavo::RunBenchmarks(count, args.data(), &reporter);
  if (status == 0 && qavo::figures.cluster_tests > 0 && qavo::figures.bare > 0) {
    std::cout << fmt::format("cluster tests/bare ratio at {} machines: {:.2f}\n",
                             qavo::kDomains * qavo::kMachinesPerDomain,
                             qavo::figures.cluster_tests / qavo::figures.bare);
  }
  return status;
}
