// What one read and one change of the state store cost with 100 agents and
// 100, 1,000 or 10,000 partitions in the file.
//
// The store keeps the document it last read or wrote: a read that finds the
// file unchanged looks at the file's identity and hands out the kept
// document, with no parse and no copy (BM_ReadUnchangedFile; compare with
// BM_ParseStateFile, what a read costs when the file did change). A change
// encodes the document once and replaces the file once: BM_EncodeAndWrite
// is that alone, BM_UpdatePartitionReadyState the whole change.
//
// The file lives in the folder named by QAVO_BENCH_DIR, else in the system's
// temporary folder: on a RAM disk the flushes cost nothing, so comparing the
// two separates the store's own work from the disk's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "base/benchmark_main.h"
#include "base/os/folder.h"
#include "logging/logger.h"
#include "storage/bench/bench_state_file.h"
#include "storage/file_identity.h"
#include "storage/file_replacement.h"
#include "storage/state_file.h"
#include "storage/state_file_reader.h"
#include "storage/state_file_writer.h"
#include "storage/storage_init.h"

namespace qavo {
namespace {

using bench::BenchDocument;
using bench::BenchStateFile;
using bench::ClusterName;

// A store over a file of `partitions` partitions that it has read, with the
// file's times past the file system's timestamp granularity, so that the
// identity alone says the file is unchanged. Made once per size: the
// benchmark runs its function several times.
struct SettledStore {
  explicit SettledStore(int partitions) : file(partitions), store(file.path(), nullptr) {
    if (store.Read()) std::this_thread::sleep_for(kFileTimestampGranularity + std::chrono::milliseconds(100));
  }
  BenchStateFile file;
  StateFile store;
};

void BM_ReadUnchangedFile(benchmark::State& state) {
  static std::map<int, std::unique_ptr<SettledStore>> settled;
  std::unique_ptr<SettledStore>& made = settled[static_cast<int>(state.range(0))];
  if (made == nullptr) made = std::make_unique<SettledStore>(static_cast<int>(state.range(0)));
  const Result<StateSnapshot> first = made->store.Read();
  if (!first) state.SkipWithError("read failed");
  for (auto _ : state) {
    Result<StateSnapshot> document = made->store.Read();
    if (!document || document->get() != first->get()) state.SkipWithError("the document was read again");
    benchmark::DoNotOptimize(document);
  }
  state.counters["file_bytes"] = static_cast<double>(made->file.bytes());
}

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

// One encode and one replacement of the file: the floor of a change.
void BM_EncodeAndWrite(benchmark::State& state) {
  const BenchStateFile file(static_cast<int>(state.range(0)));
  const StateDocument document = BenchDocument(static_cast<int>(state.range(0)));
  const std::filesystem::path path(file.path());
  const Folder folder = Folder::Open(path.parent_path().string()).value();
  for (auto _ : state) {
    const Result<std::string> content = WriteStateDocument(document);
    if (!content || !ReplaceFile(folder, path.filename().string(), *content)) state.SkipWithError("write failed");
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

BENCHMARK(BM_ReadUnchangedFile)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListAllPartitions)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseStateFile)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetUser)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EncodeAndWrite)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UpdatePartitionReadyState)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qavo

int main(int argc, char** argv) { return qavo::RunBenchmarks(argc, argv); }
