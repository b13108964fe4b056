// qavo_inspect_bench: the fabric core's inspection of every agent
// (InspectAgents, version checking off) over 256, 1,024 and 4,096
// simulated machines, against a bare asynchronous gRPC fan-out of the same
// GetInfo calls to the same machines, measured in the same run, rounds
// taking turns. It reports the median wall time of each, their ratio, and
// the threads the synchronous fan-out used (its executor's peak) and the
// process had; at 4,096 machines the fan-outs run one after the other and
// the synchronous one not at all (see kTakingTurnsUpTo). The fleet runs in this process; its own threads are counted
// apart.
//
//   qavo_inspect_bench [--rounds N]
//
// The last lines read "inspect/bare ratio at 1024 machines: R" and
// "inspect/bare ratio at 4096 machines: R".

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "base/async/executor.h"
#include "base/async/parallel_map.h"
#include "base/benchmark_main.h"
#include "common.pb.h"
#include "logging/logger_impl.h"
#include "qavoadmin.pb.h"
#include "yorn-sim/bench/process_figures.h"
#include "yorn.grpc.pb.h"
#include "yorn/bench/bench_fleet.h"
#include "yorn/fabric_core.h"

namespace qavo {
namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

constexpr std::chrono::seconds kDeadline{2};
// The synchronous comparison's threads.
constexpr std::size_t kSyncSlots = 64;
// Every fan-out keeps two open files per machine (the connection's two
// ends, the fleet serving in this process). Up to 1,024 machines the
// fan-outs take turns round by round; above, the open-file limit holds the
// connections of one fan-out at a time, so the inspection's rounds come
// first, its connections are closed, then come the bare fan-out's rounds,
// and the synchronous comparison is left out.
constexpr int kTakingTurnsUpTo = 1024;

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

// The same calls through the synchronous stubs, spread over an executor
// of the fan-outs' former size, for comparison.
std::size_t BareSyncFanOut(const std::vector<std::unique_ptr<yorngrpc::InfoService::Stub>>& stubs, Executor& executor) {
  const auto outcomes = ParallelMap(
      Context::Background(), stubs,
      [](const Context&, const std::unique_ptr<yorngrpc::InfoService::Stub>& stub) -> Result<bool> {
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + kDeadline);
        yorngrpc::InfoReply reply;
        return stub->GetInfo(&context, yorngrpc::InfoRequest(), &reply).ok();
      },
      executor);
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
  std::size_t sync_peak = 0;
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
  const bool in_turn = machines <= kTakingTurnsUpTo;
  // Each fan-out has connections of its own, as the fabric core's agents
  // have theirs, so that every connection rests for one round between its
  // uses, whichever fan-out it serves.
  std::vector<std::unique_ptr<yorngrpc::InfoService::Stub>> stubs;
  for (const auto& channel : started->channels) stubs.push_back(yorngrpc::InfoService::NewStub(channel));
  std::vector<std::unique_ptr<yorngrpc::InfoService::Stub>> sync_stubs;
  for (std::size_t m = 0; in_turn && m < started->machines.size(); ++m) {
    sync_stubs.push_back(
        yorngrpc::InfoService::NewStub(bench::ChannelTo(started->fleet->Address(started->machines[m]).value())));
  }
  Executor executor(kSyncSlots);

  std::vector<double> inspect_ms;
  std::vector<double> bare_ms;
  std::vector<double> sync_ms;
  const auto inspect = [&] {
    const auto start = Clock::now();
    const AgentInspection inspection = core.InspectAgents(Context::Background());
    inspect_ms.push_back(Millis(Clock::now() - start).count());
    figures.inspect_up = UpCount(inspection);
  };
  const auto bare = [&] {
    const auto start = Clock::now();
    figures.bare_up = BareFanOut(stubs);
    bare_ms.push_back(Millis(Clock::now() - start).count());
  };
  const auto bare_sync = [&] {
    const auto start = Clock::now();
    (void)BareSyncFanOut(sync_stubs, executor);
    sync_ms.push_back(Millis(Clock::now() - start).count());
  };
  // Connections come up on first use: one untimed round of each.
  (void)core.InspectAgents(Context::Background());
  if (in_turn) {
    (void)BareFanOut(stubs);
    (void)BareSyncFanOut(sync_stubs, executor);
    for (int round = 0; round < rounds; ++round) {
      inspect();
      bare();
      bare_sync();
    }
  } else {
    for (int round = 0; round < rounds; ++round) inspect();
    core.Close();
    (void)BareFanOut(stubs);
    for (int round = 0; round < rounds; ++round) bare();
  }
  figures.inspect_ms = bench::Median(inspect_ms);
  figures.bare_ms = bench::Median(bare_ms);
  if (!sync_ms.empty()) figures.sync_ms = bench::Median(sync_ms);
  figures.sync_peak = executor.PeakThreadCount();
  figures.process_threads = yornsim::ReadProcessFigures().threads;
  core.Close();
  return figures;
}

}  // namespace
}  // namespace qavo

int main(int argc, char** argv) {
  int rounds = 9;
  CLI::App app("InspectAgents against a bare asynchronous gRPC fan-out over simulated machines");
  app.add_option("--rounds", rounds, "timed rounds of each fan-out per fleet size")->check(CLI::PositiveNumber);
  if (const auto exit = qavo::StartBenchmarkProgram(app, argc, argv)) return *exit;

  if (!qavo::bench::PrepareBenchProcess()) return 1;
  // Every agent call is logged, as in the server; the records go nowhere.
  std::ofstream null_sink("/dev/null");
  const qavo::LoggerPtr logger = qavo::NewLogger(null_sink);

  std::cout << fmt::format("{:>8} {:>11} {:>9} {:>7} {:>12} {:>10} {:>14} {:>13} {:>15}\n", "machines", "inspect ms",
                           "bare ms", "ratio", "bare sync ms", "up i/b", "fleet threads", "sync peak",
                           "process threads");
  std::vector<std::string> ratio_lines;
  for (const int machines : {256, 1024, 4096}) {
    const auto figures = qavo::Measure(machines, rounds, logger);
    if (!figures) {
      std::cerr << figures.error().message() << "\n";
      return 1;
    }
    const double ratio = figures->inspect_ms / figures->bare_ms;
    if (machines >= 1024) {
      ratio_lines.push_back(fmt::format("inspect/bare ratio at {} machines: {:.2f}\n", machines, ratio));
    }
    std::cout << fmt::format("{:>8} {:>11.1f} {:>9.1f} {:>7.2f} {:>12.1f} {:>10} {:>14} {:>13} {:>15}\n",
                             figures->machines, figures->inspect_ms, figures->bare_ms, ratio, figures->sync_ms,
                             fmt::format("{}/{}", figures->inspect_up, figures->bare_up), figures->fleet_threads,
                             figures->sync_peak, figures->process_threads);
  }
  for (const std::string& line : ratio_lines) std::cout << line;
  return 0;
}
