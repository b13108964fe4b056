// qavo_fanout_load_bench: the inspection of 256 agents (InspectAgents,
// version checking off) while 1,024 other agents of the same controller
// each hold a 10 s call, against the same inspection on the idle
// controller, measured in the same run. The two sets of agents belong to
// two fabric cores that share one call queue, as a serving controller's
// fabric core and a cluster-test run's do; the held calls are one status
// fan-out of the second core to agents that answer after 10 s.
//
//   qavo_fanout_load_bench [--rounds N]
//
// It prints the median wall time of each and the agents read up, and as
// its last line "inspection under load/idle ratio: R".

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "agent/call_queue.h"
#include "agent/grpc_agent_factory.h"
#include "base/async/executor.h"
#include "base/benchmark_main.h"
#include "qavoadmin.pb.h"
#include "yorn-sim/fleet/fleet.h"
#include "yorn-sim/fleet/generator.h"
#include "yorn/bench/bench_fleet.h"
#include "yorn/fabric_core.h"

namespace qavo {
namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

constexpr int kInspected = 256;
constexpr int kLoaded = 1024;
constexpr std::chrono::milliseconds kHeldCall{10000};
constexpr std::string_view kHeldMethod = "StatusService/GetNetInterfaceStatus";

// A fabric core on `calls` and `executor` with the machines
// [first, first + count) of `fleet` registered under their own names.
Result<std::unique_ptr<FabricCore>> CoreOf(yornsim::Fleet& fleet, CallQueue& calls, Executor& executor,
                                           const LoggerPtr& logger, std::size_t first, std::size_t count) {
  auto core = std::make_unique<FabricCore>(logger, nullptr, GrpcAgentFactory(logger, nullptr, calls), executor);
  const std::vector<yornsim::MachineListener> machines = fleet.Machines();
  if (Result<void> opened = bench::OpenMachines(*core, fleet.host(), std::span(machines).subspan(first, count));
      !opened) {
    return Fail(opened.error());
  }
  return core;
}

struct Rounds {
  std::vector<double> ms;
  std::size_t up = 0;  // in the last round
};

void Inspect(FabricCore& core, Rounds& rounds) {
  const auto start = Clock::now();
  const AgentInspection inspection = core.InspectAgents(Context::Background());
  rounds.ms.push_back(Millis(Clock::now() - start).count());
  rounds.up = static_cast<std::size_t>(
      std::ranges::count_if(inspection.statuses, [](const auto& entry) { return entry.second.up(); }));
}

}  // namespace
}  // namespace qavo

int main(int argc, char** argv) {
  int rounds = 9;
  CLI::App app("The inspection of 256 agents while 1,024 others hold 10 s calls, against an idle controller");
  app.add_option("--rounds", rounds, "timed rounds of each")->check(CLI::PositiveNumber);
  if (const auto exit = qavo::StartBenchmarkProgram(app, argc, argv)) return *exit;
  if (!qavo::bench::PrepareBenchProcess()) return 1;

  // Every agent call is logged, as in the server; the records go nowhere.
  std::ofstream null_sink("/dev/null");
  const qavo::LoggerPtr logger = qavo::NewLogger(null_sink);
  qavo::yornsim::GeneratorOptions options;
  options.machines_per_domain = qavo::kInspected + qavo::kLoaded;
  auto fleet = qavo::yornsim::Fleet::Start(qavo::yornsim::GenerateFleet(options));
  if (!fleet) {
    std::cerr << fleet.error().message() << "\n";
    return 1;
  }
  qavo::Executor executor(qavo::Executor::kFanOutSlots);
  qavo::CallQueue calls;
  auto loaded = qavo::CoreOf(**fleet, calls, executor, logger, 0, qavo::kLoaded);
  auto inspected = qavo::CoreOf(**fleet, calls, executor, logger, qavo::kLoaded, qavo::kInspected);
  if (!loaded || !inspected) {
    std::cerr << (loaded ? inspected.error() : loaded.error()).message() << "\n";
    return 1;
  }
  // Connections come up on first use: one untimed round of each core.
  (void)(*loaded)->InspectAgents(qavo::Context::Background());
  (void)(*inspected)->InspectAgents(qavo::Context::Background());

  qavo::Rounds idle;
  for (int round = 0; round < rounds; ++round) qavo::Inspect(**inspected, idle);

  for (const auto& machine : (*fleet)->Machines()) {
    qavo::yornsim::FaultRule rule;
    rule.machine = machine.id;
    rule.method = std::string(qavo::kHeldMethod);
    rule.delay = qavo::kHeldCall;
    if (auto set = (*fleet)->SetFault(std::move(rule)); !set) {
      std::cerr << set.error().message() << "\n";
      return 1;
    }
  }
  (*fleet)->journal().Clear();
  const auto load_start = qavo::Context::Clock::now();
  std::jthread load([&] { (void)(*loaded)->GetNetInterfaceStatus(qavo::Context::Background()); });
  qavo::yornsim::JournalFilter held;
  held.method = std::string(qavo::kHeldMethod);
  while ((*fleet)->journal().Entries(held).size() < qavo::kLoaded &&
         qavo::Context::Clock::now() - load_start < qavo::kHeldCall / 2) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if ((*fleet)->journal().Entries(held).size() < qavo::kLoaded) {
    std::cerr << "the loaded agents were not all asked at once\n";
    return 1;
  }
  qavo::Rounds under_load;
  for (int round = 0; round < rounds; ++round) qavo::Inspect(**inspected, under_load);
  const bool load_held = qavo::Context::Clock::now() - load_start < qavo::kHeldCall;
  load.join();
  (*loaded)->Close();
  (*inspected)->Close();

  const double idle_ms = qavo::bench::Median(idle.ms);
  const double load_ms = qavo::bench::Median(under_load.ms);
  std::cout << fmt::format("{:>10} {:>13} {:>8}\n", "controller", "inspect ms", "up");
  std::cout << fmt::format("{:>10} {:>13.1f} {:>8}\n", "idle", idle_ms,
                           fmt::format("{}/{}", idle.up, qavo::kInspected));
  std::cout << fmt::format("{:>10} {:>13.1f} {:>8}\n", "loaded", load_ms,
                           fmt::format("{}/{}", under_load.up, qavo::kInspected));
  if (!load_held) std::cout << "the held calls ended before the last loaded round\n";
  std::cout << fmt::format("inspection under load/idle ratio: {:.2f}\n", load_ms / idle_ms);
  return 0;
}
