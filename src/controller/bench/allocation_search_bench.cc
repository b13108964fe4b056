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
// Each cluster's machines serve from a child process of their own behind
// real gRPC, as machines serve the controller from elsewhere: this process
// holds the controller's side alone. Each call pays its inspection of every
// agent, which takes most of its time once the search itself grows with
// the cluster; the inspection is timed alone beside it, with its own ratio.
// The state file is a real JSON file in a temporary folder.
//
// Time is the median of timed rounds, in which the two clusters take turns
// so that both meet the same state of the machine; a first round warms up
// the connections. Memory is the bytes live during the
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
#include "controller/bench/bench_state_file.h"
#include "controller/records/async_controller.h"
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

constexpr int kMachines[] = {1024, 4096};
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

// One cluster's controller side: the fabric core over its fleet, the state
// file that stores the cluster, and the record table over both.
struct Cluster {
  int machines = 0;
  bench::BenchFleet fleet;
  StoragePtr storage;
  std::unique_ptr<AsyncController> table;
  std::vector<double> inspect_ms;
  std::vector<double> whole_ms;
  std::vector<double> find_ms;
  // What the last call of each answered: the whole allocation's agents, the
  // find's options.
  std::size_t whole_agents = 0;
  std::size_t found = 0;
};

Result<std::unique_ptr<Cluster>> OpenCluster(const bench::FleetProcess& served, const std::filesystem::path& folder,
                                             const LoggerPtr& logger) {
  auto cluster = std::make_unique<Cluster>();
  cluster->machines = static_cast<int>(served.machines().size());
  const int domains = cluster->machines / kMachinesPerDomain;
  Result<bench::BenchFleet> fleet = bench::StartBenchCore(served, logger);
  if (!fleet) return Fail(fleet.error());
  cluster->fleet = std::move(*fleet);
  StateDocument document = test::StoredFleetDocument(domains, kMachinesPerDomain, AllocationID("unused"));
  document.allocations.clear();
  document.partitions.clear();
  Result<StoragePtr> storage =
      bench::StoreOnStateFile(document, folder / fmt::format("state-{}.json", cluster->machines), logger);
  if (!storage) return Fail(storage.error());
  cluster->storage = std::move(*storage);
  cluster->table = std::make_unique<AsyncController>(*cluster->fleet.core, *cluster->storage, logger);
  // Connections come up on first use.
  (void)cluster->fleet.core->InspectAgents(Context::Background());
  return cluster;
}

Result<std::size_t> CreateWholeCluster(Cluster& cluster) {
  yorngrpc::CreateAllocationRequest whole;
  whole.mutable_requirements()->set_id("whole");
  whole.mutable_requirements()->set_cluster_id("c1");
  whole.mutable_requirements()->set_size(static_cast<std::uint32_t>(cluster.machines * kQcusPerMachine));
  const Result<yorngrpc::AllocationSpec> spec = cluster.table->CreateAllocation(whole);
  if (!spec) return Fail(spec.error());
  return static_cast<std::size_t>(spec->agent_ids_size());
}

Result<std::size_t> FindFourDomains(Cluster& cluster) {
  yorngrpc::FindAllocationsRequest find;
  find.set_allocation_size(kFoundQcus);
  find.set_max_num_options(kToolsDefaultOptions);
  const Result<std::vector<yorngrpc::AllocationSpec>> specs = cluster.table->FindAllocations(find);
  if (!specs) return Fail(specs.error());
  return specs->size();
}

// Runs `call` once, adding its time to `ms`; its results.
Result<std::size_t> TimeCall(const std::function<Result<std::size_t>()>& call, std::vector<double>& ms) {
  const auto start = Clock::now();
  Result<std::size_t> results = call();
  ms.push_back(Millis(Clock::now() - start).count());
  return results;
}

// The median live bytes of `call` over `rounds` rounds, in MB.
Result<double> LiveMegabytes(int rounds, const std::function<Result<std::size_t>()>& call) {
  std::vector<double> live_mb;
  for (int round = 0; round < rounds; ++round) {
    Result<std::size_t> results = 0;
    const std::uint64_t bytes = LiveBytesDuring([&] { results = call(); });
    if (!results) return Fail(results.error());
    live_mb.push_back(static_cast<double>(bytes) / (1024.0 * 1024.0));
  }
  return bench::Median(live_mb);
}

// Times the inspection and both calls over every cluster, the clusters
// taking turns within each round so that each size meets the same state of
// the machine; a first round warms up. Then counts live bytes, cluster by
// cluster.
Result<std::vector<Figures>> Measure(const std::vector<std::unique_ptr<Cluster>>& clusters, int rounds) {
  for (int round = 0; round <= rounds; ++round) {
    for (const auto& cluster : clusters) {
      const auto start = Clock::now();
      (void)cluster->fleet.core->InspectAgents(Context::Background());
      cluster->inspect_ms.push_back(Millis(Clock::now() - start).count());
      const Result<std::size_t> agents = TimeCall([&] { return CreateWholeCluster(*cluster); }, cluster->whole_ms);
      if (!agents) return Fail(agents.error());
      cluster->whole_agents = *agents;
      const Result<std::size_t> found = TimeCall([&] { return FindFourDomains(*cluster); }, cluster->find_ms);
      if (!found) return Fail(found.error());
      cluster->found = *found;
    }
  }
  std::vector<Figures> all;
  for (const auto& cluster : clusters) {
    Result<double> whole_mb = LiveMegabytes(rounds, [&] { return CreateWholeCluster(*cluster); });
    if (!whole_mb) return Fail(whole_mb.error());
    Result<double> find_mb = LiveMegabytes(rounds, [&] { return FindFourDomains(*cluster); });
    if (!find_mb) return Fail(find_mb.error());
    // The warm-up round is left out.
    const auto timed = [](std::vector<double> ms) { return bench::Median({ms.begin() + 1, ms.end()}); };
    Figures figures;
    figures.machines = cluster->machines;
    figures.inspect_ms = timed(cluster->inspect_ms);
    figures.whole = {.ms = timed(cluster->whole_ms), .live_mb = *whole_mb, .results = cluster->whole_agents};
    figures.find = {.ms = timed(cluster->find_ms), .live_mb = *find_mb, .results = cluster->found};
    all.push_back(figures);
  }
  return all;
}

}  // namespace
}  // namespace qavo

int main(int argc, char** argv) {
  int rounds = 11;
  CLI::App app("Whole-cluster CreateAllocation and a 256-QCU FindAllocations over 1,024 and 4,096 simulated machines");
  app.add_option("--rounds", rounds, "timed rounds, and as many counted ones, per call and cluster")
      ->check(CLI::PositiveNumber);
  if (const auto exit = qavo::StartBenchmarkProgram(app, argc, argv)) return *exit;

  if (!qavo::bench::PrepareBenchProcess()) return 1;
  // Both fleets start before this process starts a thread.
  std::vector<std::unique_ptr<qavo::bench::FleetProcess>> fleets;
  for (const int machines : qavo::kMachines) {
    qavo::yornsim::GeneratorOptions options;
    options.domains = machines / qavo::kMachinesPerDomain;
    options.machines_per_domain = qavo::kMachinesPerDomain;
    auto fleet = qavo::bench::FleetProcess::Start(options);
    if (!fleet) {
      std::cerr << fleet.error().message() << "\n";
      return 1;
    }
    fleets.push_back(std::move(*fleet));
  }
  std::ofstream null_sink("/dev/null");
  const qavo::LoggerPtr logger = qavo::NewLogger(null_sink);
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / fmt::format("qavo-allocation-search-bench-{}", ::getpid());
  std::filesystem::create_directories(folder);

  std::cout << fmt::format("{:>8} {:>13} {:>10} {:>13} {:>8} {:>9} {:>13} {:>7}\n", "machines", "inspection ms",
                           "whole ms", "whole live MB", "agents", "find ms", "find live MB", "found");
  std::vector<std::unique_ptr<qavo::Cluster>> clusters;
  for (const auto& fleet : fleets) {
    auto cluster = qavo::OpenCluster(*fleet, folder, logger);
    if (!cluster) {
      std::cerr << cluster.error().message() << "\n";
      std::filesystem::remove_all(folder);
      return 1;
    }
    clusters.push_back(std::move(*cluster));
  }
  const auto all = qavo::Measure(clusters, rounds);
  for (const auto& cluster : clusters) cluster->fleet.core->Close();
  if (!all) {
    std::cerr << all.error().message() << "\n";
    std::filesystem::remove_all(folder);
    return 1;
  }
  for (const qavo::Figures& figures : *all) {
    std::cout << fmt::format("{:>8} {:>13.1f} {:>10.1f} {:>13.1f} {:>8} {:>9.1f} {:>13.1f} {:>7}\n", figures.machines,
                             figures.inspect_ms, figures.whole.ms, figures.whole.live_mb, figures.whole.results,
                             figures.find.ms, figures.find.live_mb, figures.find.results);
  }
  std::filesystem::remove_all(folder);
  const qavo::Figures& small = (*all)[0];
  const qavo::Figures& large = (*all)[1];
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
