// qavo_placement_bench: placing one more partition of four QCUs on a
// cluster of 256 simulated machines (1,024 QCUs; 64 QCU-link domains of
// four machines, looped), one allocation holding every machine, when the
// state file already holds 1, 100 and 250 such partitions on the first
// machines. The controller holds its one lock for the whole placement, so
// this bounds every client call that waits for it.
//
// The machines run in this process behind real gRPC (every agent call is
// logged, to nowhere, as in the server); the state file is a real JSON file
// in a temporary folder, so a placement pays its store reads and the one
// write that stores the new partition. The new partition is deleted again,
// untimed, after each round. Besides the whole AllocatePartition it times
// the candidate search alone (FindPartitions with the same request) and one
// inspection of every agent, which each search makes once.
//
//   qavo_placement_bench [--rounds N]
//
// Then, on a second fleet of 40 simulated machines, each a QCU-link domain
// of its own, switched, it times placing a partition over six whole domains
// when domains 0-31 are in use (the walk over the domains that can pass
// goes straight to 32-37), and the search for one when every domain is in
// use, with that walk and with the walk over every subset of six. On the
// same fleet it times the placements that meet domains no candidate can
// pass with: eight allocations cutting the cluster into runs, the
// administrator naming none (34-39); domain 0 busy and machines 1-33 down
// (34-39); domain 0 busy and a QCU in an error state on each of machines
// 1-10 (11-16), with the attribute queries that placement makes. Last on
// it, in an allocation of 39 idle domains (the 40th is another's): the
// relocation of a failed partition over six of them, which walks the
// candidates twice to their bound, and the listing of options without a
// limit, which walks to the bound and fails as too large for one reply.
// Then a user allowed the empty owner beside allocation X, which holds
// domains 34-39, the others in no allocation and no list of partitions
// stored for the empty owner: the placement over six domains, which lands
// on X's.
//
// Last, in an allocation of 256 QCUs with nothing stored, it times placing
// 4 QCUs and placing all 256: the search ends at the first candidate that
// fits, so the small one costs no more. The last line reads
// "placement 4/256 QCUs ratio: R".
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>
#include <CLI/CLI.hpp>

#include "base/benchmark_main.h"
#include "controller/bench/bench_state_file.h"
#include "controller/placement/placement_lookups.h"
#include "controller/records/async_controller.h"
#include "logging/logger_impl.h"
#include "model/error_kinds.h"
#include "storage/state_document.h"
#include "testing/fleet/stored_fleet_testing.h"
#include "yorn-sim/control/overrides.h"
#include "yorn/bench/bench_fleet.h"
#include "yorn/fabric_core.h"

namespace qavo {
namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;
using std::chrono_literals::operator""ms;

constexpr int kDomains = 64;
constexpr int kMachinesPerDomain = 4;
constexpr int kQcusPerMachine = 4;
constexpr int kAllocatedQcus = 256;
const AllocationID kAllocation("bench");

constexpr int kSwitchedDomains = 40;
constexpr int kSwitchedSegments = 6;

// An active partition of the four QCUs of machine `machine` of domain
// `domain` in cluster "c1".
PartitionState MachinePartition(int domain, int machine) {
  PartitionState state;
  yorngrpc::PartitionSpec& spec = state.spec.emplace();
  spec.set_cluster_id("c1");
  spec.set_allocation_id(kAllocation.String());
  spec.set_qculink_routing_type(yorngrpc::QRT_DNC);
  spec.set_gw_routing_type(yorngrpc::GRT_DEFAULT);
  spec.set_sync_type(yorngrpc::ST_KEP_NATIVE_DEFAULT);
  spec.set_num_kxds(1);
  spec.set_num_replicas(1);
  spec.set_num_qculink_segments(1);
  for (int hw = 0; hw < kQcusPerMachine; ++hw) {
    yorngrpc::PartitionQcu& qcu = *spec.add_qcus();
    qcu.set_qculink_domain_topology_id(static_cast<std::uint32_t>(domain));
    qcu.set_topology_id(static_cast<std::uint32_t>(machine * kQcusPerMachine + hw));
    qcu.set_routing_id(static_cast<std::uint32_t>(hw));
  }
  state.ready_state = yorngrpc::PS_ACTIVE;
  return state;
}

// The stored cluster of the generated fleet, the allocation of all its
// machines, and `partitions` partitions of one machine each on the first
// machines.
StateDocument BenchDocument(int partitions) {
  StateDocument document = test::StoredFleetDocument(kDomains, kMachinesPerDomain, kAllocation);
  StoredPartitions& stored = document.partitions[kAllocation];
  for (int p = 0; p < partitions; ++p) {
    stored[PartitionID(fmt::format("p{}", p))] = MachinePartition(p / kMachinesPerDomain, p % kMachinesPerDomain);
  }
  return document;
}

struct Figures {
  double place_ms = 0;
  double find_ms = 0;
  double inspect_ms = 0;
  std::size_t candidates = 0;
  std::string chosen;
};

Result<Figures> Measure(int partitions, int rounds, Yorn& yorn, const std::filesystem::path& folder,
                        const LoggerPtr& logger) {
  Result<StoragePtr> storage =
      bench::StoreOnStateFile(BenchDocument(partitions), folder / fmt::format("state-{}.json", partitions), logger);
  if (!storage) return Fail(storage.error());
  AsyncController table(yorn, **storage, logger);

  PartitionAllocationOptions options;
  options.partition_requirements.set_id("new");
  options.partition_requirements.set_size(kQcusPerMachine);
  options.partition_requirements.set_allocation_id(kAllocation.String());
  options.allowed_allocations.Add(kAllocation.String());
  yorngrpc::FindPartitionsRequest search;
  search.set_partition_size(kQcusPerMachine);
  search.set_allocation_id(kAllocation.String());

  Figures figures;
  std::vector<double> place_ms;
  std::vector<double> find_ms;
  std::vector<double> inspect_ms;
  for (int round = 0; round <= rounds; ++round) {  // round 0 warms up
    auto start = Clock::now();
    const Result<AllocatedPartition> placed = table.AllocatePartition(Context::Background(), options);
    const double placing = Millis(Clock::now() - start).count();
    if (!placed) return Fail(placed.error());
    figures.chosen = placed->yorn_partition.GetQcus().front().AgentID().String();
    if (Result<void> deleted = (*storage)->DeletePartition({kAllocation, PartitionID("new")}); !deleted) {
      return Fail(deleted.error());
    }
    start = Clock::now();
    const Result<std::vector<yorngrpc::PartitionSpec>> found =
        table.FindPartitions(Context::Background(), search, options.allowed_allocations);
    const double finding = Millis(Clock::now() - start).count();
    if (!found) return Fail(found.error());
    figures.candidates = found->size();
    start = Clock::now();
    (void)yorn.InspectAgents(Context::Background());
    const double inspecting = Millis(Clock::now() - start).count();
    if (round == 0) continue;
    place_ms.push_back(placing);
    find_ms.push_back(finding);
    inspect_ms.push_back(inspecting);
  }
  figures.place_ms = bench::Median(place_ms);
  figures.find_ms = bench::Median(find_ms);
  figures.inspect_ms = bench::Median(inspect_ms);
  return figures;
}

// The median time of placing a partition of `size` QCUs, with nothing else
// stored, in an allocation of the first `allocated_machines` machines.
Result<double> MedianPlacement(std::uint32_t size, int allocated_machines, int rounds, Yorn& yorn,
                               const std::filesystem::path& folder, const LoggerPtr& logger) {
  StateDocument document = test::StoredFleetDocument(kDomains, kMachinesPerDomain, kAllocation);
  auto& agents = *document.allocations[kAllocation].spec->mutable_agent_ids();
  agents.erase(agents.begin() + allocated_machines, agents.end());
  Result<StoragePtr> storage =
      bench::StoreOnStateFile(document, folder / fmt::format("state-size-{}.json", size), logger);
  if (!storage) return Fail(storage.error());
  AsyncController table(yorn, **storage, logger);

  PartitionAllocationOptions options;
  options.partition_requirements.set_id("new");
  options.partition_requirements.set_size(size);
  // One KXD per QCU-link segment, a segment per domain.
  options.partition_requirements.set_num_kxds(
      std::max<std::uint32_t>(1, size / (kMachinesPerDomain * kQcusPerMachine)));
  options.partition_requirements.set_allocation_id(kAllocation.String());
  options.allowed_allocations.Add(kAllocation.String());
  std::vector<double> place_ms;
  for (int round = 0; round <= rounds; ++round) {  // round 0 warms up
    const auto start = Clock::now();
    const Result<AllocatedPartition> placed = table.AllocatePartition(Context::Background(), options);
    const double placing = Millis(Clock::now() - start).count();
    if (!placed) return Fail(placed.error());
    if (Result<void> deleted = (*storage)->DeletePartition({kAllocation, PartitionID("new")}); !deleted) {
      return Fail(deleted.error());
    }
    if (round != 0) place_ms.push_back(placing);
  }
  return bench::Median(place_ms);
}

// The median time of placing a partition over six whole domains of the
// switched fleet whose first `busy` domains are in use, or with `search_only`
// of searching for every such partition.
Result<double> MedianSwitched(bool search_only, int busy, CandidateSearchOptions search_options, int rounds, Yorn& yorn,
                              const std::filesystem::path& folder, const LoggerPtr& logger) {
  StateDocument document = test::StoredFleetDocument(kSwitchedDomains, 1, kAllocation, yorngrpc::GWLD_TT_SWITCHED);
  for (int d = 0; d < busy; ++d) {
    document.partitions[kAllocation][PartitionID(fmt::format("p{}", d))] = MachinePartition(d, 0);
  }
  Result<StoragePtr> storage = bench::StoreOnStateFile(
      document, folder / fmt::format("state-switched-{}-{}.json", busy, search_options.prune_domains), logger);
  if (!storage) return Fail(storage.error());
  AsyncController table(yorn, **storage, logger, search_options);

  PartitionAllocationOptions options;
  options.partition_requirements.set_id("new");
  options.partition_requirements.set_size(kSwitchedSegments * kQcusPerMachine);
  options.partition_requirements.set_num_qculink_segments(kSwitchedSegments);
  options.partition_requirements.set_num_kxds(kSwitchedSegments);
  options.partition_requirements.set_allocation_id(kAllocation.String());
  options.allowed_allocations.Add(kAllocation.String());
  yorngrpc::FindPartitionsRequest search;
  search.set_partition_size(kSwitchedSegments * kQcusPerMachine);
  search.set_num_qculink_segments(kSwitchedSegments);
  search.set_allocation_id(kAllocation.String());

  std::vector<double> times;
  for (int round = 0; round <= rounds; ++round) {  // round 0 warms up
    const auto start = Clock::now();
    if (search_only) {
      const Result<std::vector<yorngrpc::PartitionSpec>> found =
          table.FindPartitions(Context::Background(), search, options.allowed_allocations);
      if (!found) return Fail(found.error());
    } else {
      const Result<AllocatedPartition> placed = table.AllocatePartition(Context::Background(), options);
      if (!placed) return Fail(placed.error());
    }
    const double took = Millis(Clock::now() - start).count();
    if (!search_only) {
      if (Result<void> deleted = (*storage)->DeletePartition({kAllocation, PartitionID("new")}); !deleted) {
        return Fail(deleted.error());
      }
    }
    if (round != 0) times.push_back(took);
  }
  return bench::Median(times);
}

// The switched fleet's stored state: every machine in "bench" or in the
// allocation of its run, and partitions on the first QCU of `busy` domains.
StateDocument SwitchedDocument(const std::vector<std::pair<std::string, int>>& runs, int busy) {
  StateDocument document = test::StoredFleetDocument(kSwitchedDomains, 1, kAllocation, yorngrpc::GWLD_TT_SWITCHED);
  if (!runs.empty()) {
    document.allocations.clear();
    document.partitions.clear();
    int domain = 0;
    for (const auto& [allocation, count] : runs) {
      yorngrpc::AllocationSpec& spec = document.allocations[AllocationID(allocation)].spec.emplace();
      spec.set_cluster_id("c1");
      document.partitions[AllocationID(allocation)];
      for (int d = domain; d < domain + count; ++d) spec.add_agent_ids(test::FleetMachine(d, 0));
      domain += count;
    }
  }
  for (int d = 0; d < busy; ++d) {
    document.partitions[kAllocation][PartitionID(fmt::format("p{}", d))] = MachinePartition(d, 0);
  }
  return document;
}

// The requirements of a partition over six whole domains.
PartitionAllocationOptions SixDomains(const std::string& allocation, const StringSet& allowed) {
  PartitionAllocationOptions options;
  options.partition_requirements.set_id("new");
  options.partition_requirements.set_size(kSwitchedSegments * kQcusPerMachine);
  options.partition_requirements.set_num_qculink_segments(kSwitchedSegments);
  options.partition_requirements.set_num_kxds(kSwitchedSegments);
  options.partition_requirements.set_allocation_id(allocation);
  options.allowed_allocations = allowed;
  return options;
}

// The median time of placing six whole domains of `document`, with the
// domains placed on checked against `first`; the attribute queries of the
// last round in `queries`.
Result<double> MedianSwitchedPlacement(const StateDocument& document, const PartitionAllocationOptions& options,
                                       int first, int rounds, bench::BenchFleet& fleet,
                                       const std::filesystem::path& file, const LoggerPtr& logger,
                                       std::size_t* queries = nullptr) {
  Result<StoragePtr> storage = bench::StoreOnStateFile(document, file, logger);
  if (!storage) return Fail(storage.error());
  AsyncController table(*fleet.core, **storage, logger);
  std::vector<double> times;
  for (int round = 0; round <= rounds; ++round) {  // round 0 warms up
    fleet.fleet->journal().Clear();
    const auto start = Clock::now();
    const Result<AllocatedPartition> placed = table.AllocatePartition(Context::Background(), options);
    const double took = Millis(Clock::now() - start).count();
    if (!placed) return Fail(placed.error());
    const std::string placed_on = placed->yorn_partition.GetQcus().front().AgentID().String();
    if (placed_on != test::FleetMachine(first, 0)) {
      return Fail(Error(fmt::format("placed from {}, not from domain {}", placed_on, first)));
    }
    if (queries != nullptr) {
      yornsim::JournalFilter attribute_queries;
      attribute_queries.method = "InfoService/GetQcuAttributes";
      *queries = fleet.fleet->journal().Entries(attribute_queries).size();
    }
    const AllocationPartitionID key{placed->allocation_id, PartitionID("new")};
    if (Result<void> deleted = (*storage)->DeletePartition(key); !deleted) return Fail(deleted.error());
    if (round != 0) times.push_back(took);
  }
  return bench::Median(times);
}

// Whether every machine answers its inspection.
bool EveryAgentUp(Yorn& yorn) {
  const AgentInspection inspection = yorn.InspectAgents(Context::Background());
  return std::ranges::all_of(inspection.statuses, [](const auto& status) { return status.second.up(); });
}

// Sets the error state of the third QCU of machines `first` up to `last`
// (excluded).
Result<void> SetErrorStates(yornsim::Fleet& fleet, int first, int last, const std::string& state) {
  yornsim::QcuOverride change;
  change.attributes["qcu error state"] = state;
  for (int d = first; d < last; ++d) {
    if (Result<void> set = yornsim::OverrideQcu(fleet.model(), test::FleetMachine(d, 0), 2, change); !set) return set;
  }
  return {};
}

// A partition over the first six domains, stored relocatable in "bench".
PartitionState SixDomainPartition() {
  PartitionState state;
  yorngrpc::PartitionSpec& spec = state.spec.emplace();
  spec.set_cluster_id("c1");
  spec.set_allocation_id(kAllocation.String());
  spec.set_qculink_routing_type(yorngrpc::QRT_DNC);
  spec.set_gw_routing_type(yorngrpc::GRT_SWRING);
  spec.set_num_kxds(kSwitchedSegments);
  spec.set_num_replicas(kSwitchedSegments);
  spec.set_num_qculink_segments(kSwitchedSegments);
  for (int d = 0; d < kSwitchedSegments; ++d) {
    for (int p = 0; p < kQcusPerMachine; ++p) {
      yorngrpc::PartitionQcu& qcu = *spec.add_qcus();
      qcu.set_qculink_domain_topology_id(static_cast<std::uint32_t>(d));
      qcu.set_qculink_domain_routing_id(static_cast<std::uint32_t>(d));
      qcu.set_topology_id(static_cast<std::uint32_t>(p));
      qcu.set_routing_id(static_cast<std::uint32_t>(p));
    }
  }
  state.ready_state = yorngrpc::PS_ERROR;
  state.relocatable = true;
  return state;
}

// The median times of relocating a failed partition over six of 39 idle
// domains, and of listing every option of six domains there.
Result<std::pair<double, double>> MedianIdleAllocation(int rounds, Yorn& yorn, const std::filesystem::path& folder,
                                                       const LoggerPtr& logger) {
  StateDocument document = SwitchedDocument({{kAllocation.String(), kSwitchedDomains - 1}, {"other", 1}}, 0);
  document.partitions[kAllocation][PartitionID("r0")] = SixDomainPartition();
  Result<StoragePtr> storage = bench::StoreOnStateFile(document, folder / "state-switched-idle.json", logger);
  if (!storage) return Fail(storage.error());
  AsyncController table(yorn, **storage, logger);
  const AllocationPartitionID id{kAllocation, PartitionID("r0")};
  const Result<fabric::Partition> partition =
      LookupPartitionCluster(*SixDomainPartition().spec, **storage, yorn.InspectAgents(Context::Background()).infos);
  if (!partition) return Fail(partition.error());
  if (Result<void> added = table.AddPartition(id, *partition, fabric::ConfigureMode::QCUOF, false, true, std::nullopt);
      !added) {
    return Fail(added.error());
  }
  yorngrpc::FindPartitionsRequest listing;
  listing.set_partition_size(kSwitchedSegments * kQcusPerMachine);
  listing.set_num_qculink_segments(kSwitchedSegments);
  listing.set_allocation_id(kAllocation.String());
  StringSet allowed;
  allowed.Add(kAllocation.String());
  std::vector<double> relocating;
  std::vector<double> listing_all;
  for (int round = 0; round <= rounds; ++round) {  // round 0 warms up
    auto start = Clock::now();
    if (Result<void> moved = table.ReallocatePartition(Context::Background(), id); !moved) return Fail(moved.error());
    const double relocation = Millis(Clock::now() - start).count();
    start = Clock::now();
    const Result<std::vector<yorngrpc::PartitionSpec>> listed =
        table.FindPartitions(Context::Background(), listing, allowed);
    const double listed_ms = Millis(Clock::now() - start).count();
    if (listed || !Is(listed.error(), ErrEntitiesExhausted)) {
      return Fail(Error("the unlimited listing did not fail as too large for one reply"));
    }
    if (round == 0) continue;
    relocating.push_back(relocation);
    listing_all.push_back(listed_ms);
  }
  return std::pair{bench::Median(relocating), bench::Median(listing_all)};
}

// The lines of the switched fleet, or the first error.
Result<std::vector<std::string>> SwitchedLines(int rounds, const std::filesystem::path& folder,
                                               const LoggerPtr& logger) {
  auto fleet = bench::StartGeneratedFleet(kSwitchedDomains, 1, logger);
  if (!fleet) return Fail(Error("the switched fleet did not start"));
  Yorn& yorn = *fleet->core;
  const CandidateSearchOptions pruned;
  const CandidateSearchOptions unpruned{.prune_domains = false};
  const Result<double> placing = MedianSwitched(false, 32, pruned, rounds, yorn, folder, logger);
  const Result<double> searching = MedianSwitched(true, kSwitchedDomains, pruned, rounds, yorn, folder, logger);
  const Result<double> walking_all = MedianSwitched(true, kSwitchedDomains, unpruned, rounds, yorn, folder, logger);

  StringSet owners;
  for (const char* owner : {"g0", "g1", "g2", "g3", "g4", "g5", "g6", "x"}) owners.Add(owner);
  const Result<double> eight_owners = MedianSwitchedPlacement(
      SwitchedDocument({{"g0", 5}, {"g1", 5}, {"g2", 5}, {"g3", 5}, {"g4", 5}, {"g5", 5}, {"g6", 4}, {"x", 6}}, 0),
      SixDomains("", owners), 34, rounds, *fleet, folder / "state-switched-owners.json", logger);

  StringSet bench_only;
  bench_only.Add(kAllocation.String());
  for (int d = 1; d < 34; ++d) (void)fleet->fleet->StopListener(test::FleetMachine(d, 0));
  const Result<double> down = MedianSwitchedPlacement(SwitchedDocument({}, 1), SixDomains("", bench_only), 34, rounds,
                                                      *fleet, folder / "state-switched-down.json", logger);
  for (int d = 1; d < 34; ++d) (void)fleet->fleet->StartListener(test::FleetMachine(d, 0));
  // The machines answer again once their connections are back.
  for (int tries = 0; tries < 300 && !EveryAgentUp(yorn); ++tries) std::this_thread::sleep_for(100ms);

  std::size_t queries = 0;
  Result<double> in_error = Fail(Error("no QCU was set in an error state"));
  if (Result<void> set = SetErrorStates(*fleet->fleet, 1, 11, "ecc errors"); set) {
    in_error = MedianSwitchedPlacement(SwitchedDocument({}, 1), SixDomains("", bench_only), 11, rounds, *fleet,
                                       folder / "state-switched-errors.json", logger, &queries);
  }
  if (Result<void> sound = SetErrorStates(*fleet->fleet, 1, 11, "no errors"); !sound) in_error = Fail(sound.error());

  const Result<std::pair<double, double>> idle = MedianIdleAllocation(rounds, yorn, folder, logger);

  // X holds domains 34-39, no allocation the others; the state file holds
  // no list of partitions for the empty owner, so none of its candidates
  // can pass.
  StateDocument unowned = SwitchedDocument({{"none", 34}, {"X", 6}}, 0);
  unowned.allocations.erase(AllocationID("none"));
  unowned.partitions.erase(AllocationID("none"));
  StringSet empty_and_x;
  empty_and_x.Add("", "X");
  const Result<double> empty_owner = MedianSwitchedPlacement(unowned, SixDomains("", empty_and_x), 34, rounds, *fleet,
                                                             folder / "state-switched-unowned.json", logger);
  fleet->core->Close();
  for (const Result<double>* figure : std::initializer_list<const Result<double>*>{
           &placing, &searching, &walking_all, &eight_owners, &down, &in_error, &empty_owner}) {
    if (!*figure) return Fail(figure->error());
  }
  if (!idle) return Fail(idle.error());
  return std::vector<std::string>{
      fmt::format("40-domain switched placement, domains 0-31 busy: {:.1f} ms", *placing),
      fmt::format("40-domain switched search, nothing free: {:.1f} ms", *searching),
      fmt::format("40-domain switched search, nothing free, without pruning: {:.1f} ms", *walking_all),
      fmt::format("40-domain switched placement, eight owners, none named: {:.1f} ms", *eight_owners),
      fmt::format("40-domain switched placement, domains 1-33 down: {:.1f} ms", *down),
      fmt::format("40-domain switched placement, QCUs in error on domains 1-10: {:.1f} ms", *in_error),
      fmt::format("40-domain switched placement, QCUs in error on domains 1-10, attribute queries: {}", queries),
      fmt::format("40-domain switched relocation, idle 39-domain allocation: {:.1f} ms", idle->first),
      fmt::format("40-domain switched options without limit, idle 39-domain allocation: {:.1f} ms", idle->second),
      fmt::format("40-domain switched placement, \"\" and X allowed, X on 34-39: {:.1f} ms", *empty_owner)};
}

}  // namespace
}  // namespace qavo

int main(int argc, char** argv) {
  int rounds = 7;
  CLI::App app("Placing one more 4-QCU partition on 256 simulated machines holding 1, 100 and 250 partitions");
  app.add_option("--rounds", rounds, "timed placements per number of stored partitions")->check(CLI::PositiveNumber);
  if (const auto exit = qavo::StartBenchmarkProgram(app, argc, argv)) return *exit;

  if (!qavo::bench::PrepareBenchProcess()) return 1;
  std::ofstream null_sink("/dev/null");
  const qavo::LoggerPtr logger = qavo::NewLogger(null_sink);
  auto fleet = qavo::bench::StartGeneratedFleet(qavo::kDomains, qavo::kMachinesPerDomain, logger);
  if (!fleet) return 1;
  qavo::FabricCore& core = *fleet->core;
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / fmt::format("qavo-placement-bench-{}", ::getpid());
  std::filesystem::create_directories(folder);

  std::cout << fmt::format("{:>10} {:>10} {:>14} {:>16} {:>11} {:>10}\n", "partitions", "place ms", "search only ms",
                           "one inspection ms", "candidates", "chosen");
  std::vector<double> place_ms;
  int status = 0;
  for (const int partitions : {1, 100, 250}) {
    const auto figures = qavo::Measure(partitions, rounds, core, folder, logger);
    if (!figures) {
      std::cerr << figures.error().message() << "\n";
      status = 1;
      break;
    }
    place_ms.push_back(figures->place_ms);
    std::cout << fmt::format("{:>10} {:>10.1f} {:>14.1f} {:>16.1f} {:>11} {:>10}\n", partitions, figures->place_ms,
                             figures->find_ms, figures->inspect_ms, figures->candidates, figures->chosen);
  }
  if (status == 0) {
    std::cout << fmt::format("placement at 1/100/250 partitions: {:.1f} / {:.1f} / {:.1f} ms\n", place_ms[0],
                             place_ms[1], place_ms[2]);
  }
  // In an allocation of 256 QCUs: a small partition, found early, against
  // one that takes every QCU.
  const int allocated_machines = qavo::kAllocatedQcus / qavo::kQcusPerMachine;
  const auto small = qavo::MedianPlacement(4, allocated_machines, rounds, core, folder, logger);
  const auto whole = qavo::MedianPlacement(qavo::kAllocatedQcus, allocated_machines, rounds, core, folder, logger);
  core.Close();
  const auto switched = qavo::SwitchedLines(rounds, folder, logger);
  std::filesystem::remove_all(folder);
  if (status != 0) return status;
  if (!small || !whole || !switched) {
    std::cerr << (!small ? small.error() : !whole ? whole.error() : switched.error()).message() << "\n";
    return 1;
  }
  for (const std::string& line : *switched) std::cout << line << "\n";
  std::cout << fmt::format("placement of 4 / 256 QCUs in an allocation of 256: {:.1f} / {:.1f} ms\n", *small, *whole);
  std::cout << fmt::format("placement 4/256 QCUs ratio: {:.2f}\n", *small / *whole);
  return 0;
}
