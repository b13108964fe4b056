// The candidate search over a switched cluster walks the subsets of the
// domains that can pass only, and meets the filters of a candidate of whole
// domains from its domains' facts. Neither may change what a search finds:
// over random clusters, allocations, stored partitions and requests, the
// search with both shortcuts finds what the full walk finds, and what the
// long way finds, where every candidate is mapped and every elimination
// logged (debug level 4).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "controller/records/async_controller.h"
#include "logging/logger_impl.h"
#include "qavoadmin.pb.h"
#include "storage/json_storage.h"
#include "testing/mocks/memory_storage_testing.h"
#include "testing/mocks/mock_yorn_testing.h"
#include "testing/model/fabric_testing.h"
#include "testing/process/env_var_testing.h"

namespace qavo {
namespace {

using testing::Invoke;

constexpr int kQcusPerAgent = 4;
const std::vector<std::string> kAllocations = {"x", "y", "z"};

// A random switched cluster "c1" of up to `max_domains` domains with its
// allocations, stored partitions and agents' states, and random searches
// over it.
class RandomFleet {
 public:
  RandomFleet(std::uint64_t seed, int max_domains) : random_(seed) {
    domains_ = Pick(2, max_domains);
    agents_per_domain_ = Pick(1, 3);
    fabric_testing::ClusterShape shape;
    shape.domains = domains_;
    shape.agents_per_domain = agents_per_domain_;
    shape.qcus_per_agent = kQcusPerAgent;
    shape.topology = yorngrpc::GWLD_TT_SWITCHED;
    const yorngrpc::Cluster cluster = fabric_testing::StoredCluster(shape);
    infos_ = fabric_testing::InfosFor(cluster, shape.platform);
    document_.version = kStorageVersion;
    document_.clusters[ClusterID("c1")].spec = cluster.spec();
    AssignAgents();
    StorePartitions();
    if (Pick(0, 3) == 0) down_ = fabric_testing::AgentName(Pick(0, domains_ * agents_per_domain_ - 1));
  }

  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  // A search of a random shape, routing, allocation and `all`.
  yorngrpc::FindPartitionsRequest Request() {
    yorngrpc::FindPartitionsRequest request;
    const int domain_size = agents_per_domain_ * kQcusPerAgent;
    const std::uint32_t sizes[] = {0, 4, 8, static_cast<std::uint32_t>(domain_size),
                                   static_cast<std::uint32_t>(domain_size * Pick(2, domains_))};
    request.set_partition_size(sizes[Pick(0, 4)]);
    if (Pick(0, 2) == 0) request.set_num_qculink_segments(static_cast<std::uint32_t>(Pick(1, domains_)));
    // With no size, the routings cannot be chosen for the request.
    if (request.partition_size() == 0 || Pick(0, 3) == 0) {
      request.set_qculink_routing_type(Pick(0, 1) == 0 ? yorngrpc::QRT_DNC : yorngrpc::QRT_SWNC);
      request.set_gw_routing_type(yorngrpc::GRT_SWRING);
    }
    if (Pick(0, 2) == 0) request.set_allocation_id(kAllocations[static_cast<std::size_t>(Pick(0, 2))]);
    request.set_all(Pick(0, 3) == 0);
    return request;
  }

  // One user's allocation, or every allocation as an administrator has.
  StringSet Allowed() {
    StringSet allowed;
    if (Pick(0, 1) == 0) {
      allowed.Add(kAllocations[static_cast<std::size_t>(Pick(0, 2))]);
    } else {
      for (const std::string& allocation : kAllocations) allowed.Add(allocation);
    }
    return allowed;
  }

  AgentInspection Inspection() const {
    AgentInspection inspection;
    inspection.infos = infos_;
    for (const auto& [agent, info] : infos_) inspection.statuses[agent].set_up(agent.String() != down_);
    return inspection;
  }

  const StateDocument& document() const { return document_; }

  std::string Description() const {
    std::vector<std::string> owners;
    for (const auto& [id, allocation] : document_.allocations) {
      owners.push_back(fmt::format("{}={}", id.String(), fmt::join(allocation.spec->agent_ids(), ",")));
    }
    std::vector<std::string> held;
    for (const auto& [allocation, partitions] : document_.partitions) {
      for (const auto& [id, partition] : partitions) {
        std::vector<std::string> qcus;
        for (const auto& qcu : partition.spec->qcus()) {
          qcus.push_back(fmt::format("{}.{}", qcu.qculink_domain_topology_id(), qcu.topology_id()));
        }
        held.push_back(fmt::format("{}/{}: {}", allocation.String(), id.String(), fmt::join(qcus, " ")));
      }
    }
    return fmt::format("{} domains of {} agents; {}; partitions {}; down {}", domains_, agents_per_domain_,
                       fmt::join(owners, " "), fmt::join(held, ", "), down_.empty() ? "none" : down_);
  }

 private:
  // Each domain goes to one allocation, is split between two, or belongs
  // to none.
  void AssignAgents() {
    std::map<std::string, std::vector<std::string>> agents;
    for (int d = 0; d < domains_; ++d) {
      const int mode = Pick(0, 5);
      const std::string& first = kAllocations[static_cast<std::size_t>(Pick(0, 2))];
      const std::string& second = kAllocations[static_cast<std::size_t>(Pick(0, 2))];
      const int split = Pick(1, agents_per_domain_);
      for (int a = 0; a < agents_per_domain_; ++a) {
        const std::string agent = fabric_testing::AgentName(d * agents_per_domain_ + a);
        if (mode == 0) continue;
        agents[mode == 1 && a >= split ? second : first].push_back(agent);
      }
    }
    for (const std::string& allocation : kAllocations) {
      AllocationState& state = document_.allocations[AllocationID(allocation)];
      state.spec.emplace();
      state.spec->set_cluster_id("c1");
      for (const std::string& agent : agents[allocation]) state.spec->add_agent_ids(agent);
      document_.partitions[AllocationID(allocation)];
    }
  }

  // A few partitions, each on a run of QCUs of one domain, stored in an
  // allocation that may or may not hold them.
  void StorePartitions() {
    const int domain_size = agents_per_domain_ * kQcusPerAgent;
    const int count = Pick(0, domains_);
    for (int p = 0; p < count; ++p) {
      PartitionState state;
      yorngrpc::PartitionSpec& spec = state.spec.emplace();
      spec.set_cluster_id("c1");
      spec.set_qculink_routing_type(yorngrpc::QRT_DNC);
      spec.set_gw_routing_type(yorngrpc::GRT_DEFAULT);
      spec.set_num_kxds(1);
      spec.set_num_replicas(1);
      spec.set_num_qculink_segments(1);
      const int domain = Pick(0, domains_ - 1);
      const int first = Pick(0, domain_size - 1);
      const int last = Pick(first, domain_size - 1);
      for (int position = first; position <= last; ++position) {
        yorngrpc::PartitionQcu& qcu = *spec.add_qcus();
        qcu.set_qculink_domain_topology_id(static_cast<std::uint32_t>(domain));
        qcu.set_topology_id(static_cast<std::uint32_t>(position));
        qcu.set_routing_id(static_cast<std::uint32_t>(position - first));
      }
      state.ready_state = yorngrpc::PS_ACTIVE;
      const std::string& allocation = kAllocations[static_cast<std::size_t>(Pick(0, 2))];
      document_.partitions[AllocationID(allocation)][PartitionID(fmt::format("p{}", p))] = std::move(state);
    }
  }

  std::mt19937_64 random_;
  int domains_ = 0;
  int agents_per_domain_ = 0;
  StateDocument document_;
  fabric::AgentInfos infos_;
  std::string down_;
};

// What a search found, as comparable text: each candidate's owner and
// QCUs, or the error.
std::string FoundText(const Result<std::vector<yorngrpc::PartitionSpec>>& found) {
  if (!found) return "error: " + found.error().message();
  std::vector<std::string> texts;
  for (const yorngrpc::PartitionSpec& spec : *found) {
    std::vector<std::string> qcus;
    for (const auto& qcu : spec.qcus()) {
      qcus.push_back(fmt::format("{}.{}", qcu.qculink_domain_topology_id(), qcu.topology_id()));
    }
    texts.push_back(fmt::format("{}: {}", spec.allocation_id(), fmt::join(qcus, " ")));
  }
  return fmt::format("[{}]", fmt::join(texts, ", "));
}

class PrunedSearchTest : public testing::Test {
 protected:
  // One way of searching: whether the walk is pruned, and at which debug
  // level (4 takes the long way for every candidate).
  struct Way {
    const char* name;
    bool prune_domains;
    const char* debug_level;
  };

  // A table with its own store on `fleet`'s document.
  struct Table {
    std::unique_ptr<Storage> storage;
    std::unique_ptr<AsyncController> controller;
  };

  Table TableOn(const RandomFleet& fleet, const Way& way) {
    ON_CALL(yorn_, InspectAgents).WillByDefault(Invoke([&fleet](const Context&) { return fleet.Inspection(); }));
    Table table;
    table.storage = std::make_unique<JsonStorage>(std::make_unique<test::MemoryState>(fleet.document()), logger_);
    table.controller = std::make_unique<AsyncController>(yorn_, *table.storage, logger_,
                                                         CandidateSearchOptions{.prune_domains = way.prune_domains});
    return table;
  }

  // Every candidate, the first alone, and the partition a creation places
  // (with its error), as one text.
  std::string Outcome(const RandomFleet& fleet, const Way& way, const yorngrpc::FindPartitionsRequest& request,
                      const StringSet& allowed) {
    const test::TestEnvVar debug("DEBUG", way.debug_level);
    std::string outcome = "all " + FoundText(TableOn(fleet, way).controller->FindPartitions(request, allowed));
    yorngrpc::FindPartitionsRequest first = request;
    first.set_max_num_options(1);
    outcome += "\nfirst " + FoundText(TableOn(fleet, way).controller->FindPartitions(first, allowed));

    PartitionAllocationOptions options;
    options.partition_requirements.set_id("new");
    options.partition_requirements.set_size(request.partition_size());
    options.partition_requirements.set_num_qculink_segments(request.num_qculink_segments());
    options.partition_requirements.set_num_kxds(std::max<std::uint32_t>(1, request.num_qculink_segments()));
    options.partition_requirements.set_allocation_id(request.allocation_id());
    options.partition_requirements.set_qculink_routing_type(request.qculink_routing_type());
    options.partition_requirements.set_gw_routing_type(request.gw_routing_type());
    options.allowed_allocations = allowed;
    const Result<AllocatedPartition> placed = TableOn(fleet, way).controller->AllocatePartition(options);
    outcome += "\nplaced ";
    outcome += placed ? fmt::format("{} on {}", placed->allocation_id.String(),
                                    fmt::join(PartitionLogTexts(placed->yorn_partition), " "))
                      : "error: " + placed.error().message();
    return outcome;
  }

  static std::vector<std::string> PartitionLogTexts(const fabric::Partition& partition) {
    std::vector<std::string> qcus;
    for (const fabric::QcuID& qcu : partition.GetQcus()) qcus.push_back(qcu.String());
    return qcus;
  }

  std::ofstream null_sink_{"/dev/null"};
  LoggerPtr logger_ = NewLogger(null_sink_);
  testing::NiceMock<MockYorn> yorn_;
};

TEST_F(PrunedSearchTest, FindsWhatTheFullWalkAndTheLongWayFind) {
  constexpr std::uint64_t kSeed = 72;
  constexpr int kCases = 300;
  const Way kPruned{"pruned", true, "0"};
  const Way kFull{"full walk", false, "0"};
  const Way kLong{"long way", false, "4"};
  for (int c = 0; c < kCases; ++c) {
    const std::uint64_t seed = kSeed * 1000 + static_cast<std::uint64_t>(c);
    // The long way logs every candidate: its clusters stay small.
    RandomFleet fleet(seed, c % 2 == 0 ? 12 : 7);
    const yorngrpc::FindPartitionsRequest request = fleet.Request();
    const StringSet allowed = fleet.Allowed();
    const std::string context = fmt::format("seed {}: {}\nrequest {}\nallowed {}", seed, fleet.Description(),
                                            request.ShortDebugString(), fmt::join(allowed.ToSortedVector(), ","));
    const std::string pruned = Outcome(fleet, kPruned, request, allowed);
    ASSERT_EQ(pruned, Outcome(fleet, kFull, request, allowed)) << context;
    if (c % 2 == 1) {
      ASSERT_EQ(pruned, Outcome(fleet, kLong, request, allowed)) << context;
    }
  }
}

}  // namespace
}  // namespace qavo
