// What one read and one change of the state store cost with 100 agents and
// 10, 100 or 1,000 partitions in the file. Every operation reads the whole
// file; every change also encodes it, writes it to a new file, flushes that
// and the folder to stable storage and renames it.
//
// A read parses the text only when it differs from the one the store last
// read or wrote; BM_ParseStateFile shows what that parse costs.
//
// The file lives in the folder named by QAVO_BENCH_DIR, else in the system's
// temporary folder: on a RAM disk the flushes cost nothing, so comparing the
// two separates the store's own work from the disk's.
#include <benchmark/benchmark.h>

#include <string>

#include "base/mutex_deadlock_detection.h"
#include "storage/bench/bench_state_file.h"
#include "storage/state_file_reader.h"
#include "storage/state_file_writer.h"
#include "storage/storage_init.h"

namespace qavo {
namespace {

using bench::BenchDocument;
using bench::BenchStateFile;
using bench::ClusterName;

void BM_ListAllPartitions(benchmark::State& state) {
  const BenchStateFile file(static_cast<int>(state.range(0)));
  StoragePtr store = NewStorage(file.path(), nullptr).value();
  for (auto _ : state) {
    Result<AllocatedPartitionStates> partitions = store->ListAllPartitions();
    if (!partitions || partitions->size() != static_cast<std::size_t>(state.range(0))) {
      state.SkipWithError("listing failed");
    }
    benchmark::DoNotOptimize(partitions);
  }
  state.counters["file_bytes"] = static_cast<double>(file.bytes());
}

// What a read costs when the file changed since the store last saw it: the
// whole text is parsed.
void BM_ParseStateFile(benchmark::State& state) {
  const std::string content = WriteStateDocument(BenchDocument(static_cast<int>(state.range(0)))).value();
  for (auto _ : state) {
    Result<StateDocument> document = ReadStateDocument(content);
    if (!document) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(document);
  }
  state.counters["file_bytes"] = static_cast<double>(content.size());
}

void BM_GetUser(benchmark::State& state) {
  const BenchStateFile file(static_cast<int>(state.range(0)));
  StoragePtr store = NewStorage(file.path(), nullptr).value();
  for (auto _ : state) {
    Result<UserState> user = store->GetUser(UserID("user-0"));
    if (!user) state.SkipWithError("look-up failed");
    benchmark::DoNotOptimize(user);
  }
}

void BM_UpdatePartitionReadyState(benchmark::State& state) {
  const BenchStateFile file(static_cast<int>(state.range(0)));
  StoragePtr store = NewStorage(file.path(), nullptr).value();
  const AllocationPartitionID partition{AllocationID(ClusterName(0)), PartitionID("partition-0")};
  bool active = false;
  for (auto _ : state) {
    active = !active;
    if (!store->UpdatePartitionReadyState(partition, active ? yorngrpc::PS_ACTIVE : yorngrpc::PS_ERROR)) {
      state.SkipWithError("change failed");
    }
  }
  state.counters["file_bytes"] = static_cast<double>(file.bytes());
}

BENCHMARK(BM_ListAllPartitions)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseStateFile)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetUser)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UpdatePartitionReadyState)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qavo

int main(int argc, char** argv) {
  qavo::TurnOffMutexDeadlockDetection();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
