// qavo_controller_bench: 64 partitions of four QCUs created at once through
// the partition controller on 256 simulated machines (64 looped QCU-link
// domains of four machines) in this process, every wait of the fabric core
// set to zero, against one partition created alone through the controller
// and one bare ConfigurePartition of the fabric core, all measured in the
// same run. The gap between 64 at once and one alone is the cost of the
// controller's one lock and of its task scheduling (and of the fleet
// serving 64 sequences at once); the gap between one through the
// controller and the bare configure is the task's own overhead (placement
// excluded, the QCUoF configuration and the state-file writes included).
//
// The state file is a real JSON file in a temporary folder. A round places
// its partitions first (untimed), then starts every create and waits until
// each reports PS_ACTIVE; the partitions are removed again, untimed.
//
// Last, 600 creates are started at once through a controller of their own
// while every machine holds its attach calls unanswered, and the process's
// threads once each create waits at its attach are compared with those
// just before: a create that holds no thread while its machines work adds
// none.
//
//   qavo_controller_bench [--rounds N]
//
// It prints the median of each figure, the threads of the process at their
// peak and those of the fleet's fan-out executor, then
// "threads at 600 operations in flight/idle: R" and as its last line
// "64 partitions at once/one alone: R".
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unistd.h>
#include <CLI/CLI.hpp>

#include "base/async/executor.h"
#include "base/benchmark_main.h"
#include "controller/thread_safe_async_controller.h"
#include "storage/json_storage.h"
#include "storage/state_file_writer.h"
#include "storage/storage_init.h"
#include "testing/fleet/stored_fleet_testing.h"
#include "testing/mocks/memory_storage_testing.h"
#include "yorn-sim/control/fault_table.h"
#include "yorn-sim/control/journal.h"
#include "yorn/bench/bench_fleet.h"
#include "yorn/links/link_tuner.h"
#include "yorn/links/link_tuning_overrider.h"

namespace qavo {
namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

constexpr int kDomains = 64;
constexpr int kMachinesPerDomain = 4;
constexpr int kPartitions = 64;
// The creates held at their attach at once.
constexpr int kHeldOperations = 600;
const AllocationID kAllocation("bench");

// The threads of this process now.
int ProcessThreads() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  }
  return 0;
}

// Samples the process's threads until stopped; keeps the peak.
class ThreadPeak {
 public:
  ThreadPeak()
      : sampler_([this](std::stop_token stop) {
          while (!stop.stop_requested()) {
            peak_ = std::max(peak_.load(), ProcessThreads());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  int peak() const { return peak_; }

 private:
  std::atomic<int> peak_ = 0;
  std::jthread sampler_;
};

AllocationPartitionID PartitionKey(int index) { return {kAllocation, PartitionID(fmt::format("p{}", index))}; }

// Places `count` partitions of one machine each (untimed) and returns them
// ready to open.
Result<std::vector<AllocatedPartition>> Place(Controller& controller, int count) {
  std::vector<AllocatedPartition> placed;
  for (int p = 0; p < count; ++p) {
    PartitionAllocationOptions request;
    request.partition_requirements.set_id(PartitionKey(p).partition_id.String());
    request.partition_requirements.set_size(test::kStoredFleetQcusPerMachine);
    request.partition_requirements.set_allocation_id(kAllocation.String());
    request.allowed_allocations.Add(kAllocation.String());
    request.qcuof_server_version = "2.1.0";
    Result<AllocatedPartition> allocated = controller.AllocatePartition(Context::Background(), request);
    if (!allocated) return Fail(allocated.error());
    placed.push_back(std::move(*allocated));
  }
  return placed;
}

// Waits until `check` holds for every one of the first `count` partitions.
Result<void> WaitForEach(Controller& controller, int count,
                         const std::function<Result<bool>(Controller&, const AllocationPartitionID&)>& check) {
  for (int p = 0; p < count; ++p) {
    for (;;) {
      const Result<bool> done = check(controller, PartitionKey(p));
      if (!done) return Fail(done.error());
      if (*done) break;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  return {};
}

Result<bool> IsActive(Controller& controller, const AllocationPartitionID& id) {
  const Result<yorngrpc::PartitionStatus> status = controller.GetPartitionStatus(id);
  if (!status) return Fail(status.error());
  if (status->operation_state() == yorngrpc::POS_FAILED) {
    return Fail(Error(fmt::format("partition {} failed: {}", id.String(), fmt::join(status->errors(), "; "))));
  }
  return status->ready_state() == yorngrpc::PS_ACTIVE && status->operation_state() == yorngrpc::POS_IDLE;
}

Result<bool> IsGone(Controller& controller, const AllocationPartitionID& id) {
  return !controller.GetPartitionStatus(id).has_value();
}

// Creates `count` partitions at once; the time until every one is active.
Result<double> CreateAtOnce(Controller& controller, int count) {
  Result<std::vector<AllocatedPartition>> placed = Place(controller, count);
  if (!placed) return Fail(placed.error());
  const auto start = Clock::now();
  for (int p = 0; p < count; ++p) {
    const AllocatedPartition& partition = (*placed)[static_cast<std::size_t>(p)];
    if (Result<void> opened =
            controller.OpenPartition(PartitionKey(p), partition.yorn_partition, partition.controller_options);
        !opened) {
      return Fail(opened.error());
    }
  }
  if (Result<void> active = WaitForEach(controller, count, IsActive); !active) return Fail(active.error());
  const double elapsed = Millis(Clock::now() - start).count();
  for (int p = 0; p < count; ++p) {
    if (Result<void> closed = controller.ClosePartition(PartitionKey(p), false); !closed) return Fail(closed.error());
  }
  if (Result<void> gone = WaitForEach(controller, count, IsGone); !gone) return Fail(gone.error());
  return elapsed;
}

// `count` bare ConfigurePartition calls of the fabric core at once, one
// thread each, on partitions placed as the controller places them; the
// time until the last returns. Torn down and unstored again, untimed.
Result<double> BareConfigureAtOnce(Controller& controller, Storage& storage, Yorn& yorn, int count) {
  Result<std::vector<AllocatedPartition>> placed = Place(controller, count);
  if (!placed) return Fail(placed.error());
  std::vector<Result<void>> results(static_cast<std::size_t>(count));
  const auto start = Clock::now();
  {
    std::vector<std::jthread> threads;
    for (std::size_t p = 0; p < results.size(); ++p) {
      threads.emplace_back([&, p] {
        results[p] =
            yorn.ConfigurePartition(Context::Background(), (*placed)[p].yorn_partition, fabric::ConfigureMode::QCUOF);
      });
    }
  }
  const double elapsed = Millis(Clock::now() - start).count();
  for (std::size_t p = 0; p < results.size(); ++p) {
    if (!results[p]) return Fail(results[p].error());
    if (Result<void> torn_down = yorn.TeardownPartition(Context::Background(), (*placed)[p].yorn_partition);
        !torn_down) {
      return Fail(torn_down.error());
    }
    if (Result<void> deleted = storage.DeletePartition(PartitionKey(static_cast<int>(p))); !deleted) {
      return Fail(deleted.error());
    }
  }
  return elapsed;
}

// Starts `count` creates at once through a new controller while every
// machine of `fleet` holds its attach calls; the process's threads once
// every create waits at its attach, over those just before. The partitions
// are the first kPartitions placements, each taken by several creates.
Result<double> ThreadsWhileHeldAtTheAttach(bench::BenchFleet& fleet, int count, const LoggerPtr& logger) {
  JsonStorage storage(
      std::make_unique<test::MemoryState>(test::StoredFleetDocument(kDomains, kMachinesPerDomain, kAllocation)),
      logger);
  const ControllerPtr controller = NewThreadSafeAsyncControllerWithOptions({}, *fleet.core, storage, logger);
  Result<std::vector<AllocatedPartition>> placed = Place(*controller, kPartitions);
  if (!placed) return Fail(placed.error());
  const Result<AllocatedPartitionStates> stored = storage.ListPartitions(kAllocation);
  if (!stored) return Fail(stored.error());
  for (int p = kPartitions; p < count; ++p) {
    if (Result<void> inserted = storage.InsertPartition(PartitionKey(p), stored->at(PartitionKey(p % kPartitions)));
        !inserted) {
      return Fail(inserted.error());
    }
  }
  const std::string attach = "QcuService/Attach";
  for (const std::string& machine : fleet.machines) {
    yornsim::FaultRule held;
    held.machine = machine;
    held.method = attach;
    held.hang = true;
    if (Result<void> set = fleet.fleet->SetFault(std::move(held)); !set) return Fail(set.error());
  }
  fleet.fleet->journal().Clear();

  const int idle = ProcessThreads();
  for (int p = 0; p < count; ++p) {
    const AllocatedPartition& partition = (*placed)[static_cast<std::size_t>(p % kPartitions)];
    if (Result<void> opened =
            controller->OpenPartition(PartitionKey(p), partition.yorn_partition, partition.controller_options);
        !opened) {
      return Fail(opened.error());
    }
  }
  yornsim::JournalFilter attaches;
  attaches.method = attach;
  const auto give_up = Clock::now() + std::chrono::seconds(60);
  while (fleet.fleet->journal().Entries(attaches).size() < static_cast<std::size_t>(count)) {
    if (Clock::now() > give_up) return Fail(Error("the creates did not all reach their attach within 60 s"));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const int held = ProcessThreads();

  controller->Close();
  for (const std::string& machine : fleet.machines) (void)fleet.fleet->RemoveFault(machine, attach);
  return static_cast<double>(held) / idle;
}

// A controller over a store with its own copy of the fleet's document.
struct BenchController {
  StoragePtr storage;
  ControllerPtr controller;
};

// The medians of one store's figures.
struct Figures {
  double one_ms = 0;
  double many_ms = 0;
  int peak_threads = 0;
};

Result<Figures> MeasureController(BenchController& bench, int rounds) {
  std::vector<double> one_ms;
  std::vector<double> many_ms;
  Figures figures;
  for (int round = 0; round <= rounds; ++round) {  // round 0 warms up
    const Result<double> one = CreateAtOnce(*bench.controller, 1);
    if (!one) return Fail(one.error());
    ThreadPeak threads;
    const Result<double> many = CreateAtOnce(*bench.controller, kPartitions);
    if (!many) return Fail(many.error());
    figures.peak_threads = std::max(figures.peak_threads, threads.peak());
    if (round == 0) continue;
    one_ms.push_back(*one);
    many_ms.push_back(*many);
  }
  figures.one_ms = bench::Median(one_ms);
  figures.many_ms = bench::Median(many_ms);
  return figures;
}

}  // namespace
}  // namespace qavo

int main(int argc, char** argv) {
  int rounds = 5;
  CLI::App app("64 partitions of four QCUs created at once through the partition controller on 256 simulated machines");
  app.add_option("--rounds", rounds, "timed rounds")->check(CLI::PositiveNumber);
  if (const auto exit = qavo::StartBenchmarkProgram(app, argc, argv)) return *exit;
  if (!qavo::bench::PrepareBenchProcess()) return 1;

  std::ofstream null_sink("/dev/null");
  const qavo::LoggerPtr logger = qavo::NewLogger(null_sink);
  auto fleet = qavo::bench::StartGeneratedFleet(qavo::kDomains, qavo::kMachinesPerDomain, logger,
                                                qavo::bench::ZeroWaitTimings());
  if (!fleet) return 1;
  qavo::SetLinkTuningOverrider(std::make_shared<qavo::LinkTuner>(std::nullopt, false, fleet->core, logger));

  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / fmt::format("qavo-controller-bench-{}", ::getpid());
  std::filesystem::create_directories(folder);
  const std::filesystem::path path = folder / "state.json";
  const auto document = qavo::WriteStateDocument(
      qavo::test::StoredFleetDocument(qavo::kDomains, qavo::kMachinesPerDomain, qavo::kAllocation));
  if (!document) {
    std::cerr << document.error().message() << "\n";
    return 1;
  }
  std::ofstream(path) << *document;
  auto storage = qavo::NewStorage(path.string(), logger);
  if (!storage) {
    std::cerr << storage.error().message() << "\n";
    return 1;
  }
  // The server's settings (the loops on, passing every minute), once over
  // the state file and once over a store in memory, to tell the file's
  // writes from the lock and the scheduling.
  qavo::BenchController on_file{std::move(*storage), nullptr};
  qavo::BenchController in_memory{
      std::make_unique<qavo::JsonStorage>(std::make_unique<qavo::test::MemoryState>(qavo::test::StoredFleetDocument(
                                              qavo::kDomains, qavo::kMachinesPerDomain, qavo::kAllocation)),
                                          logger),
      nullptr};
  for (qavo::BenchController* bench : {&on_file, &in_memory}) {
    bench->controller = qavo::NewThreadSafeAsyncControllerWithOptions({}, *fleet->core, *bench->storage, logger);
  }

  int status = 0;
  std::vector<double> bare_one_ms;
  std::vector<double> bare_many_ms;
  for (int round = 0; round <= rounds && status == 0; ++round) {  // round 0 warms up
    const auto one = qavo::BareConfigureAtOnce(*in_memory.controller, *in_memory.storage, *fleet->core, 1);
    const auto many =
        qavo::BareConfigureAtOnce(*in_memory.controller, *in_memory.storage, *fleet->core, qavo::kPartitions);
    for (const auto* figure : {&one, &many}) {
      if (!*figure) {
        std::cerr << figure->error().message() << "\n";
        status = 1;
      }
    }
    if (status != 0 || round == 0) continue;
    bare_one_ms.push_back(*one);
    bare_many_ms.push_back(*many);
  }
  qavo::Result<qavo::Figures> file_figures = qavo::Fail(qavo::Error("not measured"));
  qavo::Result<qavo::Figures> memory_figures = qavo::Fail(qavo::Error("not measured"));
  if (status == 0) file_figures = qavo::MeasureController(on_file, rounds);
  if (status == 0 && file_figures) memory_figures = qavo::MeasureController(in_memory, rounds);
  for (qavo::BenchController* bench : {&on_file, &in_memory}) bench->controller->Close();
  qavo::Result<double> held_threads = qavo::Fail(qavo::Error("not measured"));
  if (status == 0 && file_figures && memory_figures) {
    held_threads = qavo::ThreadsWhileHeldAtTheAttach(*fleet, qavo::kHeldOperations, logger);
  }
  qavo::SetLinkTuningOverrider(nullptr);
  fleet->core->Close();
  std::filesystem::remove_all(folder);
  if (status != 0) return status;
  for (const auto* figures : {&file_figures, &memory_figures}) {
    if (!*figures) {
      std::cerr << figures->error().message() << "\n";
      return 1;
    }
  }
  if (!held_threads) {
    std::cerr << held_threads.error().message() << "\n";
    return 1;
  }

  std::cout << fmt::format("{:<56} {:>8} {:>8} {:>6}\n", fmt::format("median of {} rounds, ms", rounds), "1", "64",
                           "64/1");
  const auto row = [](std::string_view name, double one, double many) {
    std::cout << fmt::format("{:<56} {:>8.1f} {:>8.1f} {:>6.2f}\n", name, one, many, many / one);
  };
  row("ConfigurePartition of the fabric core, one thread each", qavo::bench::Median(bare_one_ms),
      qavo::bench::Median(bare_many_ms));
  row("created through the controller, state file", file_figures->one_ms, file_figures->many_ms);
  row("created through the controller, store in memory", memory_figures->one_ms, memory_figures->many_ms);
  std::cout << fmt::format(
      "threads: process peak {} (state file) / {} (in memory) during the 64; fan-out executor {} slots, peak {}\n",
      file_figures->peak_threads, memory_figures->peak_threads, fleet->executor->slots(),
      fleet->executor->PeakThreadCount());
  std::cout << fmt::format("threads at {} operations in flight/idle: {:.2f}\n", qavo::kHeldOperations, *held_threads);
  std::cout << fmt::format("64 partitions at once/one alone: {:.2f}\n", file_figures->many_ms / file_figures->one_ms);
  return 0;
}
