// qavo_inspect_bench: the fabric core's inspection of every agent
// (InspectAgents, version checking off) over 256 and 1,024 simulated
// machines, against a bare asynchronous gRPC fan-out of the same GetInfo
// calls to the same machines, measured in the same run, rounds taking
// turns. It reports the median wall time of each, their ratio, and the
// threads the fan-out used (the shared executor's peak) and the process
// had. The fleet runs in this process; its own threads are counted apart.
//
//   qavo_inspect_bench [--rounds N]
//
// The last line reads "inspect/bare ratio at 1024 machines: R".

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "base/executor.h"
#include "base/mutex_deadlock_detection.h"
#include "base/parallel_map.h"
#include "common.pb.h"
#include "logging/logger_impl.h"
#include "qavoadmin.pb.h"
#include "yorn-sim/bench/process_figures.h"
#include "yorn/bench/bench_fleet.h"
#include "yorn.grpc.pb.h"
#include "yorn/fabric_core.h"

namespace qavo {
namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

constexpr std::chrono::seconds kDeadline{2};

// GetInfo to every machine at once on one completion queue; the number of
// answers.
std::size_t BareFanOut(const std::vector<std::unique_ptr<yorngrpc::InfoService::Stub>>& stubs) {
  struct Call {
    grpc::ClientContext context;
    yorngrpc::InfoReply reply;
    grpc::Status status;
    std::unique_ptr<grpc::ClientAsyncResponseReader<yorngrpc::InfoReply>> rpc;
  };
  grpc::CompletionQueue queue;
  std::vector<std::unique_ptr<Call>> calls;
  calls.reserve(stubs.size());
  const yorngrpc::InfoRequest request;
  const auto deadline = std::chrono::system_clock::now() + kDeadline;
  for (std::size_t i = 0; i < stubs.size(); ++i) {
    auto call = std::make_unique<Call>();
    call->context.set_deadline(deadline);
    call->rpc = stubs[i]->AsyncGetInfo(&call->context, request, &queue);
    call->rpc->Finish(&call->reply, &call->status, call.get());
    calls.push_back(std::move(call));
  }
  std::size_t answered = 0;
  void* tag = nullptr;
  bool ok = false;
  for (std::size_t i = 0; i < stubs.size() && queue.Next(&tag, &ok); ++i) {
    if (ok && static_cast<Call*>(tag)->status.ok()) ++answered;
  }
  queue.Shutdown();
  while (queue.Next(&tag, &ok)) {
  }
  return answered;
}

// The same calls through the synchronous stubs, spread over the shared
// executor as the fabric core spreads agent calls.
std::size_t BareSyncFanOut(const std::vector<std::unique_ptr<yorngrpc::InfoService::Stub>>& stubs) {
  const auto outcomes =
      ParallelMap(Context::Background(), stubs,
                  [](const Context&, const std::unique_ptr<yorngrpc::InfoService::Stub>& stub) -> Result<bool> {
                    grpc::ClientContext context;
                    context.set_deadline(std::chrono::system_clock::now() + kDeadline);
                    yorngrpc::InfoReply reply;
                    return stub->GetInfo(&context, yorngrpc::InfoRequest(), &reply).ok();
                  });
  return static_cast<std::size_t>(std::ranges::count_if(outcomes, [](const auto& ok) { return *ok; }));
}

std::size_t UpCount(const AgentInspection& inspection) {
  return static_cast<std::size_t>(
      std::ranges::count_if(inspection.statuses, [](const auto& entry) { return entry.second.up(); }));
}

struct Figures {
  int machines = 0;
  double inspect_ms = 0;
  double bare_ms = 0;
  double sync_ms = 0;
  std::size_t inspect_up = 0;
  std::size_t bare_up = 0;
  long fleet_threads = 0;
  std::size_t executor_peak = 0;
  long process_threads = 0;
};

Result<Figures> Measure(int machines, int rounds, const LoggerPtr& logger) {
  Figures figures;
  figures.machines = machines;
  const long threads_before = yornsim::ReadProcessFigures().threads;
  yornsim::GeneratorOptions options;
  options.machines_per_domain = machines;
  auto started = bench::StartBenchFleet(options, logger);
  if (!started) return Fail(started.error());
  figures.fleet_threads = yornsim::ReadProcessFigures().threads - threads_before;
  FabricCore& core = *started->core;
  // Each fan-out has connections of its own, as the fabric core's agents
  // have theirs, so that every connection rests for one round between its
  // uses, whichever fan-out it serves.
  std::vector<std::unique_ptr<yorngrpc::InfoService::Stub>> stubs;
  for (const auto& channel : started->channels) stubs.push_back(yorngrpc::InfoService::NewStub(channel));
  std::vector<std::unique_ptr<yorngrpc::InfoService::Stub>> sync_stubs;
  for (const std::string& machine : started->machines) {
    sync_stubs.push_back(
        yorngrpc::InfoService::NewStub(bench::ChannelTo(started->fleet->Address(machine).value())));
  }
  // Connections come up on first use: one untimed round of each.
  (void)core.InspectAgents(Context::Background());
  (void)BareFanOut(stubs);
  (void)BareSyncFanOut(sync_stubs);

  std::vector<double> inspect_ms;
  std::vector<double> bare_ms;
  std::vector<double> sync_ms;
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    const AgentInspection inspection = core.InspectAgents(Context::Background());
    inspect_ms.push_back(Millis(Clock::now() - start).count());
    figures.inspect_up = UpCount(inspection);

    start = Clock::now();
    figures.bare_up = BareFanOut(stubs);
    bare_ms.push_back(Millis(Clock::now() - start).count());

    start = Clock::now();
    (void)BareSyncFanOut(sync_stubs);
    sync_ms.push_back(Millis(Clock::now() - start).count());
  }
  figures.inspect_ms = bench::Median(inspect_ms);
  figures.bare_ms = bench::Median(bare_ms);
  figures.sync_ms = bench::Median(sync_ms);
  figures.executor_peak = Executor::Shared().PeakThreadCount();
  figures.process_threads = yornsim::ReadProcessFigures().threads;
  core.Close();
  return figures;
}

}  // namespace
}  // namespace qavo

int main(int argc, char** argv) {
  qavo::TurnOffMutexDeadlockDetection();
  int rounds = 9;
  CLI::App app("InspectAgents against a bare asynchronous gRPC fan-out over simulated machines");
  app.add_option("--rounds", rounds, "timed rounds of each fan-out per fleet size")->check(CLI::PositiveNumber);
  CLI11_PARSE(app, argc, argv);

  if (!qavo::bench::PrepareBenchProcess()) return 1;
  // Every agent call is logged, as in the server; the records go nowhere.
  std::ofstream null_sink("/dev/null");
  const qavo::LoggerPtr logger = qavo::NewLogger(null_sink);

  std::cout << fmt::format("{:>8} {:>11} {:>9} {:>7} {:>12} {:>10} {:>14} {:>13} {:>15}\n", "machines", "inspect ms",
                           "bare ms", "ratio", "bare sync ms", "up i/b", "fleet threads", "fan-out peak",
                           "process threads");
  double last_ratio = 0;
  for (const int machines : {256, 1024}) {
    const auto figures = qavo::Measure(machines, rounds, logger);
    if (!figures) {
      std::cerr << figures.error().message() << "\n";
      return 1;
    }
    last_ratio = figures->inspect_ms / figures->bare_ms;
    std::cout << fmt::format("{:>8} {:>11.1f} {:>9.1f} {:>7.2f} {:>12.1f} {:>10} {:>14} {:>13} {:>15}\n",
                             figures->machines, figures->inspect_ms, figures->bare_ms, last_ratio, figures->sync_ms,
                             fmt::format("{}/{}", figures->inspect_up, figures->bare_up), figures->fleet_threads,
                             figures->executor_peak, figures->process_threads);
  }
  std::cout << fmt::format("inspect/bare ratio at 1024 machines: {:.2f}\n", last_ratio);
  return 0;
}
