// qavo_allocation_search_bench: the allocation search over generated
// clusters of 1,024 and 4,096 simulated machines (64 and 256 QCU-link
// domains of 16 machines, 64 QCUs each) with no allocation stored, through
// the controller's record table as the server's handlers call it:
//
// - a whole-cluster CreateAllocation (its size the cluster's QCUs, the
//   cluster named), whose one candidate comes last in the cluster's order;
// - a FindAllocations of 256 QCUs (four whole domains) with the tools'
//   default of 10 options.
//
// The machines run in this process behind real gRPC, so each call pays its
// inspection of every agent, which takes most of its time once the search
// itself grows with the cluster; the inspection is timed alone beside it,
// with its own ratio. The state file is a real JSON file in a temporary
// folder.
//
// Time is the median of timed rounds. Memory is the bytes live during the
// call above those live before it, as jemalloc counts them (the allocator
// the server links): the larger of its "stats.allocated", sampled every
// millisecond by a thread of its own in rounds apart from the timed ones,
// and the calling thread's own peak ("thread.peak"); the median of those
// rounds. The process's peak plays no part.
//
//   qavo_allocation_search_bench [--rounds N]
//
// The last lines read "allocation search 4096/1024 machines, time ratio: R"
// and "allocation search 4096/1024 machines, memory ratio: R", each the
// larger of the two calls' ratios.
#include <jemalloc/jemalloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>
#include <CLI/CLI.hpp>

#include "base/benchmark_main.h"
#include "controller/async_controller.h"
#include "controller/bench/bench_state_file.h"
#include "logging/logger_impl.h"
#include "qavoadmin.pb.h"
#include "storage/state_document.h"
#include "testing/fleet/stored_fleet_testing.h"
#include "yorn/bench/bench_fleet.h"
#include "yorn/fabric_core.h"

namespace qavo {
namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

constexpr int kMachinesPerDomain = 16;
constexpr int kQcusPerMachine = 4;
constexpr std::uint32_t kFoundQcus = 256;
constexpr std::uint32_t kToolsDefaultOptions = 10;
constexpr std::chrono::milliseconds kSamplePeriod{1};

// jemalloc's count of bytes the program holds, brought up to date.
std::uint64_t AllocatedBytes() {
  std::uint64_t epoch = 1;
  std::size_t length = sizeof(epoch);
  (void)mallctl("epoch", &epoch, &length, &epoch, length);
  std::size_t allocated = 0;
  length = sizeof(allocated);
  (void)mallctl("stats.allocated", &allocated, &length, nullptr, 0);
  return allocated;
}

// The most bytes the calling thread held above its count at the last reset.
std::uint64_t ThreadPeakBytes() {
  std::uint64_t peak = 0;
  std::size_t length = sizeof(peak);
  (void)mallctl("thread.peak.read", &peak, &length, nullptr, 0);
  return peak;
}

void ResetThreadPeak() { (void)mallctl("thread.peak.reset", nullptr, nullptr, nullptr, 0); }

// The bytes live during `call` above those live before it.
std::uint64_t LiveBytesDuring(const std::function<void()>& call) {
  const std::uint64_t before = AllocatedBytes();
  std::atomic<std::uint64_t> most{before};
  std::atomic<bool> done{false};
  std::thread sampler([&] {
    while (!done.load()) {
      const std::uint64_t now = AllocatedBytes();
      if (now > most.load()) most.store(now);
      std::this_thread::sleep_for(kSamplePeriod);
    }
  });
  ResetThreadPeak();
  call();
  const std::uint64_t own_peak = ThreadPeakBytes();
  done.store(true);
  sampler.join();
  return std::max(most.load() - before, own_peak);
}

struct CallFigures {
  double ms = 0;
  double live_mb = 0;
  std::size_t results = 0;
};

struct Figures {
  int machines = 0;
  double inspect_ms = 0;
  CallFigures whole;
  CallFigures find;
};

// Times `call` over `rounds` rounds after one to warm up, and counts its
// live bytes over `rounds` more.
Result<CallFigures> MeasureCall(int rounds, const std::function<Result<std::size_t>()>& call) {
  CallFigures figures;
  std::vector<double> ms;
  std::vector<double> live_mb;
  for (int round = 0; round <= rounds; ++round) {  // round 0 warms up
    const auto start = Clock::now();
    const Result<std::size_t> results = call();
    const double elapsed = Millis(Clock::now() - start).count();
    if (!results) return Fail(results.error());
    figures.results = *results;
    if (round != 0) ms.push_back(elapsed);
  }
  for (int round = 0; round < rounds; ++round) {
    Result<std::size_t> results = 0;
    const std::uint64_t bytes = LiveBytesDuring([&] { results = call(); });
    if (!results) return Fail(results.error());
    live_mb.push_back(static_cast<double>(bytes) / (1024.0 * 1024.0));
  }
  figures.ms = bench::Median(ms);
  figures.live_mb = bench::Median(live_mb);
  return figures;
}

Result<Figures> Measure(int machines, int rounds, const std::filesystem::path& folder, const LoggerPtr& logger) {
  const int domains = machines / kMachinesPerDomain;
  auto fleet = bench::StartGeneratedFleet(domains, kMachinesPerDomain, logger);
  if (!fleet) return Fail(Error(fmt::format("the fleet of {} machines did not start", machines)));
  FabricCore& core = *fleet->core;

  StateDocument document = test::StoredFleetDocument(domains, kMachinesPerDomain, AllocationID("unused"));
  document.allocations.clear();
  document.partitions.clear();
  Result<StoragePtr> storage =
      bench::StoreOnStateFile(document, folder / fmt::format("state-{}.json", machines), logger);
  if (!storage) return Fail(storage.error());
  AsyncController table(core, **storage, logger);

  Figures figures;
  figures.machines = machines;
  std::vector<double> inspect_ms;
  (void)core.InspectAgents(Context::Background());  // connections come up on first use
  for (int round = 0; round < rounds; ++round) {
    const auto start = Clock::now();
    (void)core.InspectAgents(Context::Background());
    inspect_ms.push_back(Millis(Clock::now() - start).count());
  }
  figures.inspect_ms = bench::Median(inspect_ms);

  yorngrpc::CreateAllocationRequest whole;
  whole.mutable_requirements()->set_id("whole");
  whole.mutable_requirements()->set_cluster_id("c1");
  whole.mutable_requirements()->set_size(static_cast<std::uint32_t>(machines * kQcusPerMachine));
  Result<CallFigures> created = MeasureCall(rounds, [&]() -> Result<std::size_t> {
    const Result<yorngrpc::AllocationSpec> spec = table.CreateAllocation(whole);
    if (!spec) return Fail(spec.error());
    return static_cast<std::size_t>(spec->agent_ids_size());
  });
  if (!created) return Fail(created.error());
  figures.whole = *created;

  yorngrpc::FindAllocationsRequest find;
  find.set_allocation_size(kFoundQcus);
  find.set_max_num_options(kToolsDefaultOptions);
  Result<CallFigures> found = MeasureCall(rounds, [&]() -> Result<std::size_t> {
    const Result<std::vector<yorngrpc::AllocationSpec>> specs = table.FindAllocations(find);
    if (!specs) return Fail(specs.error());
    return specs->size();
  });
  if (!found) return Fail(found.error());
  figures.find = *found;
  core.Close();
  return figures;
}

}  // namespace
}  // namespace qavo

int main(int argc, char** argv) {
  int rounds = 5;
  CLI::App app("Whole-cluster CreateAllocation and a 256-QCU FindAllocations over 1,024 and 4,096 simulated machines");
  app.add_option("--rounds", rounds, "timed rounds, and as many counted ones, per call and cluster")
      ->check(CLI::PositiveNumber);
  if (const auto exit = qavo::StartBenchmarkProgram(app, argc, argv)) return *exit;

  if (!qavo::bench::PrepareBenchProcess()) return 1;
  std::ofstream null_sink("/dev/null");
  const qavo::LoggerPtr logger = qavo::NewLogger(null_sink);
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / fmt::format("qavo-allocation-search-bench-{}", ::getpid());
  std::filesystem::create_directories(folder);

  std::cout << fmt::format("{:>8} {:>13} {:>10} {:>13} {:>8} {:>9} {:>13} {:>7}\n", "machines", "inspection ms",
                           "whole ms", "whole live MB", "agents", "find ms", "find live MB", "found");
  std::vector<qavo::Figures> all;
  for (const int machines : {1024, 4096}) {
    const auto figures = qavo::Measure(machines, rounds, folder, logger);
    if (!figures) {
      std::cerr << figures.error().message() << "\n";
      std::filesystem::remove_all(folder);
      return 1;
    }
    all.push_back(*figures);
    std::cout << fmt::format("{:>8} {:>13.1f} {:>10.1f} {:>13.1f} {:>8} {:>9.1f} {:>13.1f} {:>7}\n", machines,
                             figures->inspect_ms, figures->whole.ms, figures->whole.live_mb, figures->whole.results,
                             figures->find.ms, figures->find.live_mb, figures->find.results);
  }
  std::filesystem::remove_all(folder);
  const qavo::Figures& small = all[0];
  const qavo::Figures& large = all[1];
  const double time_ratio = std::max(large.whole.ms / small.whole.ms, large.find.ms / small.find.ms);
  const double memory_ratio =
      std::max(large.whole.live_mb / small.whole.live_mb, large.find.live_mb / small.find.live_mb);
  std::cout << fmt::format("whole-cluster allocation 4096/1024 machines: time {:.2f}, memory {:.2f}\n",
                           large.whole.ms / small.whole.ms, large.whole.live_mb / small.whole.live_mb);
  std::cout << fmt::format("256-QCU find 4096/1024 machines: time {:.2f}, memory {:.2f}\n",
                           large.find.ms / small.find.ms, large.find.live_mb / small.find.live_mb);
  std::cout << fmt::format("inspection alone 4096/1024 machines: time {:.2f}\n", large.inspect_ms / small.inspect_ms);
  std::cout << fmt::format("allocation search 4096/1024 machines, time ratio: {:.2f}\n", time_ratio);
  std::cout << fmt::format("allocation search 4096/1024 machines, memory ratio: {:.2f}\n", memory_ratio);
  return 0;
}
