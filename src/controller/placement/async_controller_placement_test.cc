#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common.pb.h"
#include "controller/placement/placement_lookups.h"
#include "controller/placement/simple_partition_allocator.h"
#include "controller/records/async_controller.h"
#include "controller/thread_safe_async_controller.h"
#include "fabric/partition/resolve_partition.h"
#include "model/error_kinds.h"
#include "qavoadmin.pb.h"
#include "storage/json_storage.h"
#include "storage/state_source.h"
#include "testing/mocks/memory_storage_testing.h"
#include "testing/mocks/mock_yorn_testing.h"
#include "testing/mocks/recording_logger_testing.h"
#include "testing/model/fabric_testing.h"
#include "testing/process/env_var_testing.h"

namespace qavo {
namespace {

using testing::_;
using testing::ElementsAre;
using testing::Invoke;
using testing::IsEmpty;
using testing::Pair;
using testing::Return;

// "d.p" for each QCU of the partition definition, in its order.
std::string QcuText(const yorngrpc::PartitionSpec& spec) {
  std::vector<std::string> qcus;
  for (const yorngrpc::PartitionQcu& qcu : spec.qcus()) {
    qcus.push_back(fmt::format("{}.{}", qcu.qculink_domain_topology_id(), qcu.topology_id()));
  }
  return fmt::format("{}", fmt::join(qcus, " "));
}

// "d.p" for positions first..first+count-1 of domain d.
std::string QcuRun(int domain, int first, int count) {
  std::vector<std::string> qcus;
  for (int p = first; p < first + count; ++p) qcus.push_back(fmt::format("{}.{}", domain, p));
  return fmt::format("{}", fmt::join(qcus, " "));
}

// A stored partition on the QCUs `qcus` ({domain, position}, one segment
// per domain, in order) of cluster c1.
PartitionState StoredPartition(const std::vector<std::pair<int, int>>& qcus, bool relocatable = false) {
  PartitionState state;
  state.spec.emplace();
  state.spec->set_cluster_id("c1");
  state.spec->set_qculink_routing_type(yorngrpc::QRT_DNC);
  state.spec->set_gw_routing_type(yorngrpc::GRT_DEFAULT);
  state.spec->set_num_kxds(1);
  state.spec->set_num_replicas(1);
  state.spec->set_num_qculink_segments(1);
  for (std::size_t i = 0; i < qcus.size(); ++i) {
    yorngrpc::PartitionQcu& qcu = *state.spec->add_qcus();
    qcu.set_qculink_domain_topology_id(static_cast<std::uint32_t>(qcus[i].first));
    qcu.set_topology_id(static_cast<std::uint32_t>(qcus[i].second));
    qcu.set_routing_id(static_cast<std::uint32_t>(i));
  }
  state.ready_state = yorngrpc::PS_ACTIVE;
  state.relocatable = relocatable;
  return state;
}

std::vector<std::pair<int, int>> Positions(int domain, int first, int count) {
  std::vector<std::pair<int, int>> qcus;
  for (int p = first; p < first + count; ++p) qcus.emplace_back(domain, p);
  return qcus;
}

// Cluster c1: four mesh domains of two machines (eight QCUs each),
// looped, qcum-p2; machines a0..a7. Allocation "left" holds a0..a3
// (domains 0 and 1), "right" a4..a7 (domains 2 and 3).
class PlacementTest : public testing::Test {
 protected:
  PlacementTest() {
    fabric_testing::ClusterShape shape;
    shape.domains = 4;
    shape.agents_per_domain = 2;
    const yorngrpc::Cluster cluster = fabric_testing::StoredCluster(shape);
    infos_ = fabric_testing::InfosFor(cluster, shape.platform);
    document_.version = kStorageVersion;
    document_.clusters[ClusterID("c1")].spec = cluster.spec();
    AddAllocation("left", "c1", {"a0", "a1", "a2", "a3"});
    AddAllocation("right", "c1", {"a4", "a5", "a6", "a7"});
    ON_CALL(yorn_, InspectAgents).WillByDefault(Invoke([this](const Context&) { return Inspection(); }));
    ON_CALL(yorn_, GetPartitionQCUAttributes).WillByDefault(Invoke([this](const Context&, const fabric::Partition& p) {
      return Attributes(p);
    }));
    ON_CALL(yorn_, GetAgentQCUAttributes)
        .WillByDefault(Invoke([this](const Context&, const AgentID& agent, const yorngrpc::QcuAttributesRequest&) {
          return MachineAttributes(agent);
        }));
  }

  void AddAllocation(const std::string& id, const std::string& cluster, const std::vector<std::string>& agents) {
    AllocationState& allocation = document_.allocations[AllocationID(id)];
    allocation.spec.emplace();
    allocation.spec->set_cluster_id(cluster);
    for (const std::string& agent : agents) allocation.spec->add_agent_ids(agent);
    document_.partitions[AllocationID(id)];
  }

  void Store(const std::string& allocation, const std::string& partition, PartitionState state) {
    document_.partitions[AllocationID(allocation)][PartitionID(partition)] = std::move(state);
  }

  // The table over the document as it stands.
  AsyncController& Table() {
    storage_ = std::make_unique<JsonStorage>(std::make_unique<test::MemoryState>(document_), log_.logger());
    table_ = std::make_unique<AsyncController>(yorn_, *storage_, log_.logger());
    return *table_;
  }

  AgentInspection Inspection() const {
    AgentInspection inspection;
    inspection.infos = infos_;
    for (const auto& [agent, info] : infos_) {
      yorngrpc::AgentStatus& status = inspection.statuses[agent];
      status.set_up(!down_.contains(agent.String()));
      if (agent.String() == erring_) status.set_last_error("Time drift greater than 2 seconds");
    }
    return inspection;
  }

  Result<std::vector<std::map<std::string, std::string>>> Attributes(const fabric::Partition& partition) const {
    if (attribute_error_) return Fail(*attribute_error_);
    std::vector<std::map<std::string, std::string>> attributes;
    for (const fabric::QcuID& qcu : partition.GetQcus()) {
      const std::string key = fmt::format("{}:{}", qcu.AgentID().String(), qcu.Qcu());
      const auto state = qcu_states_.find(key);
      attributes.push_back({{"qcu error state", state == qcu_states_.end() ? "no errors" : state->second}});
    }
    return attributes;
  }

  // A machine's table: four QCUs, each in the state `qcu_states_` gives
  // it; every query counted.
  Result<yorngrpc::QcuAttributesReply> MachineAttributes(const AgentID& agent) {
    ++machines_asked_[agent.String()];
    if (attribute_error_) return Fail(*attribute_error_);
    if (failing_machines_.contains(agent.String())) return Fail(Error(agent.String() + " does not answer"));
    yorngrpc::QcuAttributesReply reply;
    for (std::uint32_t hw = 0; hw < 4; ++hw) {
      const auto state = qcu_states_.find(fmt::format("{}:{}", agent.String(), hw));
      (*(*reply.mutable_qcu_attributes())[hw].mutable_attributes())["qcu error state"] =
          state == qcu_states_.end() ? "no errors" : state->second;
    }
    return reply;
  }

  static StringSet Allowed(std::initializer_list<std::string> allocations) {
    StringSet set;
    for (const std::string& allocation : allocations) set.Add(allocation);
    return set;
  }

  PartitionAllocationOptions Request(const std::string& id, std::uint32_t size, const std::string& allocation = "") {
    PartitionAllocationOptions options;
    options.partition_requirements.set_id(id);
    options.partition_requirements.set_size(size);
    options.partition_requirements.set_allocation_id(allocation);
    options.allowed_allocations = Allowed({"left", "right"});
    options.qcuof_server_version = "qcuof-1";
    return options;
  }

  std::vector<std::string> Found(const yorngrpc::FindPartitionsRequest& request,
                                 const StringSet& allowed = Allowed({"left", "right"})) {
    const Result<std::vector<yorngrpc::PartitionSpec>> found =
        Table().FindPartitions(Context::Background(), request, allowed);
    EXPECT_TRUE(found) << found.error().message();
    std::vector<std::string> texts;
    if (found) {
      for (const yorngrpc::PartitionSpec& spec : *found) texts.push_back(spec.allocation_id() + ": " + QcuText(spec));
    }
    return texts;
  }

  std::optional<PartitionState> StoredState(const std::string& allocation, const std::string& partition) {
    const Result<AllocatedPartitionStates> stored = storage_->ListPartitions(AllocationID(allocation));
    const auto found = stored->find({AllocationID(allocation), PartitionID(partition)});
    if (found == stored->end()) return std::nullopt;
    return found->second;
  }

  StateDocument document_;
  fabric::AgentInfos infos_;
  std::set<std::string> down_;
  std::string erring_;
  std::map<std::string, std::string> qcu_states_;  // "agent:hw" -> error state
  std::optional<Error> attribute_error_;
  std::set<std::string> failing_machines_;     // whose attribute queries fail
  std::map<std::string, int> machines_asked_;  // how often each machine's attributes were asked for
  test::RecordingLogger log_;
  testing::NiceMock<MockYorn> yorn_;
  std::unique_ptr<Storage> storage_;
  std::unique_ptr<AsyncController> table_;
};

// Golden placement: with p0 on domain 0 positions 0-3 (a0) and q0 on
// domain 2 positions 4-7 (a5), each request takes the first free
// candidate of its shape in enumeration order.
TEST_F(PlacementTest, NewPartitionTakesTheFirstFreeCandidateOfItsShape) {
  Store("left", "p0", StoredPartition(Positions(0, 0, 4)));
  Store("right", "q0", StoredPartition(Positions(2, 4, 4)));
  struct Case {
    std::string name;
    std::uint32_t size;
    std::uint32_t segments;
    std::string allocation;
    std::string want_allocation;
    std::string want_qcus;
  };
  const Case kCases[] = {
      {"one machine anywhere", 4, 0, "", "left", QcuRun(0, 4, 4)},
      {"one machine on the right", 4, 0, "right", "right", QcuRun(2, 0, 4)},
      {"two QCUs", 2, 0, "", "left", QcuRun(0, 4, 2)},
      {"a whole domain", 8, 0, "", "left", QcuRun(1, 0, 8)},
      {"a whole domain on the right", 8, 0, "right", "right", QcuRun(3, 0, 8)},
      {"two domains on the left are taken", 16, 2, "left", "", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    PartitionAllocationOptions options = Request("new", c.size, c.allocation);
    options.partition_requirements.set_num_qculink_segments(c.segments);
    const Result<AllocatedPartition> allocated = Table().AllocatePartition(Context::Background(), options);
    if (c.want_qcus.empty()) {
      ASSERT_FALSE(allocated);
      EXPECT_EQ(allocated.error().message(),
                fmt::format("no free partition of size {} found for the specified routing in allocation \"{}\"", c.size,
                            c.allocation));
      EXPECT_TRUE(Is(allocated.error(), ErrEntitiesExhausted));
      continue;
    }
    ASSERT_TRUE(allocated) << allocated.error().message();
    EXPECT_EQ(allocated->allocation_id.String(), c.want_allocation);
    const std::optional<PartitionState> stored = StoredState(c.want_allocation, "new");
    ASSERT_TRUE(stored);
    EXPECT_EQ(QcuText(*stored->spec), c.want_qcus);
    EXPECT_EQ(stored->ready_state, yorngrpc::PS_PENDING);
    EXPECT_EQ(stored->spec->sync_type(), yorngrpc::ST_KEP_NATIVE_DEFAULT);
    EXPECT_EQ(stored->spec->num_kxds(), 1u);
    EXPECT_EQ(stored->spec->num_replicas(), 1u);
    EXPECT_EQ(stored->qcuof_server_version, "qcuof-1");
    EXPECT_EQ(allocated->yorn_partition.GetQcus().size(), c.size);
    EXPECT_EQ(allocated->yorn_partition.ready_state, yorngrpc::PS_PENDING);
    EXPECT_EQ(allocated->yorn_partition.qcuof_server_version, "qcuof-1");
    EXPECT_EQ(allocated->controller_options.configure_mode, fabric::ConfigureMode::QCUOF);
    EXPECT_FALSE(allocated->controller_options.startup);
  }
}

// Creation stops at the first candidate that fits; it must choose what the
// full search and the allocator over all its candidates choose, with one
// inspection of the agents.
TEST_F(PlacementTest, CreationChoosesWhatTheFullSearchChooses) {
  Store("left", "p0", StoredPartition(Positions(0, 0, 4)));
  Store("left", "p1", StoredPartition(Positions(1, 2, 2)));
  Store("right", "q0", StoredPartition(Positions(2, 4, 4)));
  down_ = {"a6"};
  struct Case {
    std::uint32_t size;
    std::uint32_t segments;
    std::string allocation;
  };
  const Case kCases[] = {{1, 0, ""},      {2, 0, ""},  {2, 0, "right"}, {4, 0, ""},     {4, 0, "left"},
                         {4, 0, "right"}, {8, 0, ""},  {8, 0, "right"}, {16, 2, ""},    {16, 2, "left"},
                         {3, 0, ""},      {32, 0, ""}, {6, 0, "left"},  {4, 1, "left"}, {12, 0, "right"}};
  std::vector<yorngrpc::Partition> existing;
  for (const auto& [allocation, partitions] : document_.partitions) {
    for (const auto& [id, state] : partitions) existing.emplace_back().mutable_spec()->CopyFrom(*state.spec);
  }
  for (const Case& c : kCases) {
    SCOPED_TRACE(fmt::format("{} QCUs, {} segments, allocation \"{}\"", c.size, c.segments, c.allocation));
    yorngrpc::FindPartitionsRequest request;
    request.set_partition_size(c.size);
    request.set_num_qculink_segments(c.segments);
    request.set_allocation_id(c.allocation);
    const Result<std::vector<yorngrpc::PartitionSpec>> all =
        Table().FindPartitions(Context::Background(), request, Allowed({"left", "right"}));
    const Result<yorngrpc::PartitionSpec> expected =
        all ? SimplePartitionAllocator(*all, existing)
                  .AllocatePartition(static_cast<int>(c.size), AllocationID(c.allocation))
            : Result<yorngrpc::PartitionSpec>(Fail(all.error()));

    PartitionAllocationOptions options = Request("new", c.size, c.allocation);
    options.partition_requirements.set_num_qculink_segments(c.segments);
    AsyncController& table = Table();
    EXPECT_CALL(yorn_, InspectAgents).Times(1);
    const Result<AllocatedPartition> allocated = table.AllocatePartition(Context::Background(), options);
    testing::Mock::VerifyAndClearExpectations(&yorn_);
    ASSERT_EQ(bool(allocated), bool(expected));
    if (!expected) {
      EXPECT_EQ(allocated.error().message(), expected.error().message());
      continue;
    }
    EXPECT_EQ(allocated->allocation_id.String(), expected->allocation_id());
    EXPECT_EQ(QcuText(*StoredState(expected->allocation_id(), "new")->spec), QcuText(*expected));
  }
}

TEST_F(PlacementTest, TwoDomainsTogetherNeedOneOwner) {
  // Runs of two domains: d0+d1 (left), d1+d2 (no owner), d2+d3 (right).
  yorngrpc::FindPartitionsRequest request;
  request.set_partition_size(16);
  request.set_num_qculink_segments(2);
  EXPECT_EQ(Found(request), (std::vector<std::string>{"left: " + QcuRun(0, 0, 8) + " " + QcuRun(1, 0, 8),
                                                      "right: " + QcuRun(2, 0, 8) + " " + QcuRun(3, 0, 8)}));
}

TEST_F(PlacementTest, SearchFiltersEliminateUnusableCandidates) {
  Store("left", "p0", StoredPartition(Positions(0, 0, 4)));
  yorngrpc::FindPartitionsRequest request;
  request.set_partition_size(4);
  request.set_allocation_id("left");
  EXPECT_EQ(Found(request), (std::vector<std::string>{"left: " + QcuRun(0, 4, 4), "left: " + QcuRun(1, 0, 4),
                                                      "left: " + QcuRun(1, 4, 4)}));

  // Overlapping candidates with `all`; a machine down; a QCU in error; a
  // machine reporting an error.
  request.set_all(true);
  EXPECT_EQ(Found(request).size(), 4u);
  request.set_all(false);
  down_ = {"a1"};
  EXPECT_EQ(Found(request), (std::vector<std::string>{"left: " + QcuRun(1, 0, 4), "left: " + QcuRun(1, 4, 4)}));
  down_.clear();
  qcu_states_["a2:3"] = "uncorrectable";
  erring_ = "a3";
  EXPECT_EQ(Found(request), (std::vector<std::string>{"left: " + QcuRun(0, 4, 4)}));
  erring_.clear();
  qcu_states_.clear();

  // A failing attribute query or a missing attribute keeps the candidate.
  attribute_error_ = Error("attributes unavailable");
  const std::size_t notices = log_.Events("qcu_attributes_not_verified").size();
  EXPECT_EQ(Found(request).size(), 3u);
  ASSERT_EQ(log_.Events("qcu_attributes_not_verified").size(), notices + 3);
  EXPECT_EQ(log_.Events("qcu_attributes_not_verified").back()["detail"]["what"], "attributes unavailable");
  attribute_error_.reset();

  // Only allowed owners.
  request.clear_allocation_id();
  EXPECT_EQ(Found(request, Allowed({"right"})).size(), 4u);
}

// Each eliminated candidate is logged with the first filter it fails, the
// allocation filter before the size filter.
TEST_F(PlacementTest, DebugRecordsNameTheFirstFailedFilter) {
  const test::TestEnvVar debug("DEBUG", "4");
  yorngrpc::FindPartitionsRequest request;
  request.set_partition_size(8);
  request.set_allocation_id("right");
  EXPECT_EQ(Found(request).size(), 2u);
  std::map<std::string, int> reasons;
  for (const auto& record : log_.Events("eliminate_partition")) ++reasons[record["detail"]["reason"]];
  // Domains 0 and 1 offer 15 windows each (1, 2, 4 and 8 QCUs), all
  // outside "right"; domains 2 and 3 offer 14 of the wrong size each; the
  // runs of domains: d0+d1, d1+d2 and the three longer runs outside,
  // d2+d3 too large.
  EXPECT_EQ(reasons, (std::map<std::string, int>{{"outside_allocation", 35}, {"size_mismatch", 29}}));
  const auto outside = log_.Events("eliminate_partition").front();
  EXPECT_EQ(outside["detail"]["agents_in_partition"], "[a0]");
  EXPECT_EQ(outside["detail"]["agents_in_requested_allocation"], "[a4 a5 a6 a7]");
  ASSERT_EQ(log_.Events("filter_partition").size(), 1u);
  EXPECT_EQ(log_.Events("find_partitions")[0]["detail"]["nbr_eligible_partitions"], "2");
  EXPECT_EQ(log_.Events("add_eligible_partition").size(), 2u);
}

// Placement on a switched cluster of many domains of one machine (four
// QCUs) each, its machines held by one allocation "all", split between
// "low" and "high", or cut into runs of allocations of their own.
class SwitchedRingPlacementTest : public PlacementTest {
 protected:
  // Domains from.first up to .second (excluded).
  using Domains = std::pair<int, int>;
  struct Fleet {
    int domains = 0;
    // These have their first QCU in use by a partition of their allocation.
    Domains busy = {0, 0};
    // When not 0, "low" holds the domains below it and "high" the others.
    int split = 0;
    // When not empty, allocation k holds the next runs[k].second domains
    // (none holds them where its name is empty).
    std::vector<std::pair<std::string, int>> runs = {};
    // These machines are down.
    Domains down = {0, 0};
    // These machines report their third QCU in an error state.
    Domains in_error = {0, 0};
  };
  struct Placement {
    Result<AllocatedPartition> placed;
    std::vector<std::string> left_out;  // the texts of "partition_candidates_left_out"
  };

  // The allocation that holds domain `d`.
  static std::string AllocationOf(const Fleet& fleet, int d) {
    for (const auto& [allocation, count] : fleet.runs) {
      if (d < count) return allocation;
      d -= count;
    }
    if (fleet.split == 0) return "all";
    return d < fleet.split ? "low" : "high";
  }

  static bool Within(const Domains& domains, int d) { return d >= domains.first && d < domains.second; }

  void StoreFleet(const Fleet& fleet) {
    fabric_testing::ClusterShape shape;
    shape.domains = fleet.domains;
    shape.topology = yorngrpc::GWLD_TT_SWITCHED;
    const yorngrpc::Cluster cluster = fabric_testing::StoredCluster(shape);
    infos_ = fabric_testing::InfosFor(cluster, shape.platform);
    document_.clusters[ClusterID("c1")].spec = cluster.spec();
    document_.allocations.clear();
    document_.partitions.clear();
    down_.clear();
    qcu_states_.clear();
    machines_asked_.clear();
    std::map<std::string, std::vector<std::string>> agents;
    std::map<std::string, std::vector<std::pair<int, int>>> busy_qcus;
    for (int d = 0; d < fleet.domains; ++d) {
      agents[AllocationOf(fleet, d)].push_back(fabric_testing::AgentName(d));
      if (Within(fleet.busy, d)) busy_qcus[AllocationOf(fleet, d)].emplace_back(d, 0);
      if (Within(fleet.down, d)) down_.insert(fabric_testing::AgentName(d));
      if (Within(fleet.in_error, d)) qcu_states_[fabric_testing::AgentName(d) + ":2"] = "ecc errors";
    }
    for (const auto& [allocation, held] : agents) {
      if (!allocation.empty()) AddAllocation(allocation, "c1", held);
    }
    for (const auto& [allocation, qcus] : busy_qcus) Store(allocation, "busy", StoredPartition(qcus));
  }

  // Places a partition of `size` QCUs over `segments` domains, in
  // `allocation` (any of `allowed` when empty).
  Placement Place(const Fleet& fleet, std::uint32_t size, std::uint32_t segments, const std::string& allocation = "",
                  const StringSet& allowed = Allowed({"all"})) {
    StoreFleet(fleet);
    const std::size_t records_before = log_.Events("partition_candidates_left_out").size();
    PartitionAllocationOptions options = Request("p", size, allocation);
    options.partition_requirements.set_num_qculink_segments(segments);
    options.partition_requirements.set_num_kxds(segments);
    options.allowed_allocations = allowed;
    Placement placement{Table().AllocatePartition(Context::Background(), options), {}};

    const auto records = log_.Events("partition_candidates_left_out");
    for (std::size_t r = records_before; r < records.size(); ++r) {
      EXPECT_EQ(records[r]["sv"], "warn");
      EXPECT_EQ(records[r]["detail"]["cluster_id"], "c1");
      placement.left_out.push_back(records[r]["detail"]["what"]);
    }
    return placement;
  }

  static void ExpectNothingFree(const Placement& placement, std::uint32_t size, const std::string& allocation = "") {
    ASSERT_FALSE(placement.placed);
    EXPECT_EQ(placement.placed.error().message(),
              allocation.empty()
                  ? fmt::format("no free partition of size {} found for the specified routing", size)
                  : fmt::format("no free partition of size {} found for the specified routing in allocation \"{}\"",
                                size, allocation));
  }

  // "d.0 d.1 d.2 d.3" for each domain from `first` to `last`.
  static std::string WholeDomains(int first, int last) {
    std::vector<std::string> domains;
    for (int d = first; d <= last; ++d) domains.push_back(QcuRun(d, 0, 4));
    return fmt::format("{}", fmt::join(domains, " "));
  }

  // A search of the switched ring's subsets of `segments` whole domains in
  // `allocation`, with no limit.
  static yorngrpc::FindPartitionsRequest SubsetSearch(std::uint32_t segments, const std::string& allocation) {
    yorngrpc::FindPartitionsRequest search;
    search.set_partition_size(4 * segments);
    search.set_num_qculink_segments(segments);
    search.set_gw_routing_type(yorngrpc::GRT_SWRING);
    search.set_allocation_id(allocation);
    return search;
  }

  // The table over the fleet with r0 stored on `spec`, relocatable and
  // known to the table.
  AsyncController& TableWithRelocatable(const yorngrpc::PartitionSpec& spec) {
    PartitionState relocated;
    relocated.spec = spec;
    relocated.spec->set_num_kxds(spec.num_qculink_segments());
    relocated.spec->set_num_replicas(spec.num_qculink_segments());
    relocated.ready_state = yorngrpc::PS_ACTIVE;
    relocated.relocatable = true;
    Store("all", "r0", relocated);
    AsyncController& table = Table();
    Result<fabric::Partition> partition = fabric::ResolvePartition(
        ClusterMessage(ClusterID("c1"), document_.clusters[ClusterID("c1")]), *relocated.spec, infos_);
    EXPECT_TRUE(partition) << partition.error().message();
    if (partition) {
      EXPECT_TRUE(table.AddPartition(kRelocated, *partition, fabric::ConfigureMode::QCUOF, false, true, std::nullopt));
    }
    return table;
  }

  // How many entries a record's list holds, each a text that opens with
  // `opening`.
  static std::size_t Entries(const std::string& list, std::string_view opening) {
    std::size_t entries = 0;
    for (std::size_t at = list.find(opening); at != std::string::npos; at = list.find(opening, at + 1)) ++entries;
    return entries;
  }

  const AllocationPartitionID kRelocated{AllocationID("all"), PartitionID("r0")};
};

// Partitions over several domains of 21 are found; over 64 none is listed,
// and the search logs that once, beside the bare "no free partition" the
// user gets.
TEST_F(SwitchedRingPlacementTest, PlacesOverMoreThanTwentyDomainsAndSaysWhatItCannotList) {
  const Placement over_21 = Place({.domains = 21}, 8, 2);
  ASSERT_TRUE(over_21.placed) << over_21.placed.error().message();
  EXPECT_EQ(over_21.placed->allocation_id.String(), "all");
  EXPECT_EQ(QcuText(*StoredState("all", "p")->spec), QcuRun(0, 0, 4) + " " + QcuRun(1, 0, 4));
  EXPECT_EQ(StoredState("all", "p")->spec->num_kxds(), 2u);
  EXPECT_THAT(over_21.left_out, IsEmpty());

  const Placement over_64 = Place({.domains = 64}, 8, 2);
  ExpectNothingFree(over_64, 8);
  EXPECT_THAT(over_64.left_out,
              ElementsAre("partitions over several qculink domains of a switched cluster are not listed for 64 or more "
                          "qculink domains; the cluster has 64"));
}

// Six of 40 domains when only the high ones can take them: the walk over
// the domains that can pass reaches them, where a walk over every domain
// stopped at its bound among the busy ones first.
TEST_F(SwitchedRingPlacementTest, SixOfFortyDomainsLandOnTheFreeHighOnes) {
  struct Case {
    const char* name;
    Fleet fleet;
    std::string allocation;
    StringSet allowed;
    std::string owner;
  };
  const Case kCases[] = {
      {"domains 0-31 busy, the allocation named", {.domains = 40, .busy = {0, 32}}, "all", Allowed({"all"}), "all"},
      {"domains 0-31 busy, no allocation named", {.domains = 40, .busy = {0, 32}}, "", Allowed({"all"}), "all"},
      {"domains 0-31 busy, the empty owner allowed too",
       {.domains = 40, .busy = {0, 32}},
       "",
       Allowed({"", "all"}),
       "all"},
      {"a user whose allocation holds domains 32-39", {.domains = 40, .split = 32}, "", Allowed({"high"}), "high"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Placement placement = Place(c.fleet, 24, 6, c.allocation, c.allowed);
    ASSERT_TRUE(placement.placed) << placement.placed.error().message();
    EXPECT_EQ(placement.placed->allocation_id.String(), c.owner);
    EXPECT_EQ(QcuText(*StoredState(c.owner, "p")->spec), WholeDomains(32, 37));
    EXPECT_THAT(placement.left_out, IsEmpty());
  }
}

// Domains that no candidate can pass with, each for a reason of its own: an
// owner other than the others' of the subset, a machine down, a QCU in an
// error state. The walk passes over them straight to the first fit, and
// asks each machine for its attributes once; a domain found in error
// leaves the walk, so its candidates are judged no more than once.
TEST_F(SwitchedRingPlacementTest, SixOfFortyDomainsPassOverDomainsThatCannotPass) {
  struct Case {
    const char* name;
    Fleet fleet;
    StringSet allowed;
    std::string owner;
    int first;  // the domains placed on are first..first+5
  };
  const std::vector<std::pair<std::string, int>> kRuns = {{"g0", 5}, {"g1", 5}, {"g2", 5}, {"g3", 5},
                                                          {"g4", 5}, {"g5", 5}, {"g6", 4}, {"x", 6}};
  const Case kCases[] = {
      {"eight owners, an administrator naming none",
       {.domains = 40, .runs = kRuns},
       Allowed({"g0", "g1", "g2", "g3", "g4", "g5", "g6", "x"}),
       "x",
       34},
      {"domain 0 busy, machines 1-33 down",
       {.domains = 40, .busy = {0, 1}, .down = {1, 34}},
       Allowed({"all"}),
       "all",
       34},
      {"domain 0 busy, QCUs in error on 1-10",
       {.domains = 40, .busy = {0, 1}, .in_error = {1, 11}},
       Allowed({"all"}),
       "all",
       11},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::size_t notices = log_.Events("qcu_attributes_not_verified").size();
    const Placement placement = Place(c.fleet, 24, 6, "", c.allowed);
    ASSERT_TRUE(placement.placed) << placement.placed.error().message();
    EXPECT_EQ(placement.placed->allocation_id.String(), c.owner);
    EXPECT_EQ(QcuText(*StoredState(c.owner, "p")->spec), WholeDomains(c.first, c.first + 5));
    EXPECT_THAT(placement.left_out, IsEmpty());
    for (const auto& [machine, asked] : machines_asked_) EXPECT_EQ(asked, 1) << machine;
    // Machines 1-16 are asked in three candidates: the two that found 1-10
    // in error, and the one placed.
    EXPECT_LE(log_.Events("qcu_attributes_not_verified").size() - notices, 2u);
  }
}

// A user allowed the empty owner beside x, the empty owner with no list of
// partitions (a hand-edited state file): the domains of no allocation make
// candidates of the empty owner only, whose QCUs cannot be checked, so they
// are not walked, and the listing and the creation find x's domains beyond
// them. With such a list, every subset of the domains is the empty owner's
// but x's own.
TEST_F(SwitchedRingPlacementTest, DomainsOfNoAllocationAreWalkedOnlyWhereTheEmptyOwnersQcusCanBeChecked) {
  const Fleet fleet{.domains = 40, .runs = {{"", 34}, {"x", 6}}};
  StoreFleet(fleet);
  EXPECT_THAT(Found(SubsetSearch(6, ""), Allowed({"", "x"})), ElementsAre("x: " + WholeDomains(34, 39)));
  const Placement placement = Place(fleet, 24, 6, "", Allowed({"", "x"}));
  ASSERT_TRUE(placement.placed) << placement.placed.error().message();
  EXPECT_EQ(QcuText(*StoredState("x", "p")->spec), WholeDomains(34, 39));
  EXPECT_THAT(placement.left_out, IsEmpty());

  StoreFleet({.domains = 10, .runs = {{"", 4}, {"x", 6}}});
  document_.partitions[AllocationID()];
  const std::vector<std::string> found = Found(SubsetSearch(6, ""), Allowed({"", "x"}));
  ASSERT_EQ(found.size(), 210u);  // every six of ten
  EXPECT_EQ(found.front(), ": " + WholeDomains(0, 5));
  EXPECT_EQ(found.back(), "x: " + WholeDomains(4, 9));
}

// A relocation counts the eligible candidates, then walks again to the one
// it takes: the second walk meets what the first met, the domains found in
// error on the way leaving it at the same points, so each relocation takes
// the candidate at its count's position in the list a search returns. Here
// domain 3 holds a QCU in error and machine 5 does not answer, so the
// candidates that pair them pass, unverified, unless domain 3 has left.
TEST_F(SwitchedRingPlacementTest, RelocationTakesThePositionOfTheListItCounted) {
  StoreFleet({.domains = 8, .in_error = {3, 4}});
  failing_machines_ = {"a5"};
  const yorngrpc::FindPartitionsRequest search = SubsetSearch(2, "all");
  const Result<std::vector<yorngrpc::PartitionSpec>> first =
      Table().FindPartitions(Context::Background(), search, Allowed({"all"}));
  ASSERT_TRUE(first && !first->empty());
  AsyncController& table = TableWithRelocatable(first->front());
  for (std::uint32_t count = 1; count <= 6; ++count) {
    const Result<std::vector<yorngrpc::PartitionSpec>> listed =
        table.FindPartitions(Context::Background(), search, Allowed({"all"}));
    ASSERT_TRUE(listed && !listed->empty());
    machines_asked_.clear();
    ASSERT_TRUE(table.ReallocatePartition(Context::Background(), kRelocated));
    EXPECT_EQ(QcuText(*StoredState("all", "r0")->spec), QcuText((*listed)[count % listed->size()])) << count;
    for (const auto& [machine, asked] : machines_asked_) EXPECT_EQ(asked, 1) << machine;
  }
}

// Every domain busy leaves no domain to walk: nothing is found at once and
// nothing is passed over unexamined.
TEST_F(SwitchedRingPlacementTest, ASearchOverFortyBusyDomainsWalksNoneAndLeavesNoneOut) {
  const Placement placement = Place({.domains = 40, .busy = {0, 40}}, 24, 6, "all");
  ExpectNothingFree(placement, 24, "all");
  EXPECT_THAT(placement.left_out, IsEmpty());
}

// An unlimited listing of four of 40 idle domains finds every subset of
// four, 91,390 options, far more than one reply carries: it fails with
// their number and how to ask for fewer; a limit lists that many.
TEST_F(SwitchedRingPlacementTest, AnUnlimitedListingThatNoReplyCanCarryFailsWithTheNumberItFound) {
  StoreFleet({.domains = 40});
  yorngrpc::FindPartitionsRequest search = SubsetSearch(4, "all");
  const Result<std::vector<yorngrpc::PartitionSpec>> unlimited =
      Table().FindPartitions(Context::Background(), search, Allowed({"all"}));
  ASSERT_FALSE(unlimited);
  EXPECT_TRUE(Is(unlimited.error(), ErrEntitiesExhausted));
  EXPECT_EQ(unlimited.error().message(),
            "91390 partition options found, more than one reply can carry: ask for fewer with "
            "--max-partition-options");

  search.set_max_num_options(10000);
  const Result<std::vector<yorngrpc::PartitionSpec>> limited =
      Table().FindPartitions(Context::Background(), search, Allowed({"all"}));
  ASSERT_TRUE(limited) << limited.error().message();
  ASSERT_EQ(limited->size(), 10000u);
  EXPECT_EQ(QcuText(limited->front()), WholeDomains(0, 3));
}

// A record that lists candidates holds the first thousand and counts the
// rest: the level-3 list of four of 40 domains (280 windows of single
// domains, then 91,390 subsets, the 720th of which is {0 1 4 13}), and a
// relocation's eligible candidates over 18 domains (the 1,001 subsets of
// four that leave out the partition's own domains 0-3).
TEST_F(SwitchedRingPlacementTest, ARecordListsTheFirstThousandCandidatesAndCountsTheRest) {
  const test::TestEnvVar debug("DEBUG", "3");
  StoreFleet({.domains = 40});
  yorngrpc::FindPartitionsRequest search = SubsetSearch(4, "all");
  search.set_max_num_options(1);
  ASSERT_TRUE(Table().FindPartitions(Context::Background(), search, Allowed({"all"})));
  const auto listings = log_.Events("filter_partition");
  ASSERT_EQ(listings.size(), 1u);
  const std::string listed = listings[0]["detail"]["nbr_partitions"];
  EXPECT_EQ(Entries(listed, "{["), 1000u);
  EXPECT_TRUE(
      listed.ends_with("{[{0 DNC [0 1 2 3]} {1 DNC [0 1 2 3]} {4 DNC [0 1 2 3]} {13 DNC [0 1 2 3]}] SWRING} "
                       "and 90670 more]"))
      << listed.substr(listed.size() - 200);

  StoreFleet({.domains = 18});
  const Result<std::vector<yorngrpc::PartitionSpec>> first =
      Table().FindPartitions(Context::Background(), SubsetSearch(4, "all"), Allowed({"all"}));
  ASSERT_TRUE(first && !first->empty());
  AsyncController& table = TableWithRelocatable(first->front());
  ASSERT_TRUE(table.ReallocatePartition(Context::Background(), kRelocated));
  const auto notices = log_.Events("reallocate_new_partition");
  const auto eligible =
      std::ranges::find_if(notices, [](const auto& n) { return n["detail"].contains("eligible_partitions"); });
  ASSERT_NE(eligible, notices.end());
  const std::string relocation_list = (*eligible)["detail"]["eligible_partitions"];
  EXPECT_EQ(Entries(relocation_list, "cluster_id:"), 1000u);
  EXPECT_TRUE(relocation_list.ends_with(" and 1 more]")) << relocation_list.substr(relocation_list.size() - 200);
}

// A creation's search ends at its first fit and says how far it went: asked
// for the QCUs of domains 1-4, it passes four eligible candidates that are
// not those QCUs before it takes the fifth.
TEST_F(SwitchedRingPlacementTest, ACreationsSearchWritesItsCountUpToItsFirstFit) {
  const test::TestEnvVar debug("DEBUG", "3");
  StoreFleet({.domains = 40});
  yorngrpc::FindPartitionsRequest search = SubsetSearch(4, "all");
  search.set_max_num_options(5);
  const Result<std::vector<yorngrpc::PartitionSpec>> listed =
      Table().FindPartitions(Context::Background(), search, Allowed({"all"}));
  ASSERT_TRUE(listed && listed->size() == 5);
  ASSERT_EQ(QcuText(listed->back()), WholeDomains(1, 4));
  PartitionAllocationOptions options = Request("p", 0, "all");
  options.allowed_allocations = Allowed({"all"});
  options.partition_requirements.set_num_qculink_segments(4);
  options.partition_requirements.set_num_kxds(4);
  options.partition_requirements.set_gw_routing_type(yorngrpc::GRT_SWRING);
  *options.partition_requirements.mutable_qcus() = listed->back().qcus();
  log_.Clear();

  const Result<AllocatedPartition> placed = Table().AllocatePartition(Context::Background(), options);
  ASSERT_TRUE(placed) << placed.error().message();
  EXPECT_EQ(QcuText(*StoredState("all", "p")->spec), WholeDomains(1, 4));
  const auto counts = log_.Events("find_partitions");
  ASSERT_EQ(counts.size(), 1u);
  EXPECT_EQ(counts[0]["detail"]["nbr_eligible_partitions"], "5");
  const auto notices = log_.Events("request_new_partition");
  ASSERT_GE(notices.size(), 2u);
  EXPECT_EQ(Entries(notices[1]["detail"]["eligible_partitions"], "cluster_id:"), 5u);
}

TEST_F(PlacementTest, OptionLimitBoundsEachClustersScan) {
  fabric_testing::ClusterShape shape;
  shape.domains = 1;
  shape.agents_per_domain = 2;
  for (const std::string cluster : {"c2", "c3"}) {
    yorngrpc::Cluster stored = fabric_testing::StoredCluster(shape);
    for (auto& qcu : *stored.mutable_spec()->mutable_qcu_link_domains(0)->mutable_qcus()) {
      qcu.set_agent_id(cluster + "-" + qcu.agent_id());
      infos_[AgentID(qcu.agent_id())] = infos_.begin()->second;
    }
    document_.clusters[ClusterID(cluster)].spec = stored.spec();
    AddAllocation(cluster, cluster, {cluster + "-a0", cluster + "-a1"});
  }
  yorngrpc::FindPartitionsRequest request;
  request.set_partition_size(4);
  request.set_max_num_options(2);
  EXPECT_EQ(Found(request, Allowed({"left", "right", "c2", "c3"})),
            (std::vector<std::string>{"left: " + QcuRun(0, 0, 4), "left: " + QcuRun(0, 4, 4), "c2: " + QcuRun(0, 0, 4),
                                      "c3: " + QcuRun(0, 0, 4)}));
}

TEST_F(PlacementTest, SearchRefusals) {
  yorngrpc::FindPartitionsRequest request;
  EXPECT_EQ(Table().FindPartitions(Context::Background(), request, Allowed({"left"})).error().message(),
            "partition size is needed to assign default qculink routing");
  request.set_allocation_id("nowhere");
  const auto unknown = Table().FindPartitions(Context::Background(), request, Allowed({"left"}));
  EXPECT_EQ(unknown.error().message(), "allocation \"nowhere\" is unknown");
  EXPECT_TRUE(Is(unknown.error(), ErrEntityIsNotFound));

  document_.clusters.clear();
  request.clear_allocation_id();
  request.set_partition_size(4);
  EXPECT_EQ(Table().FindPartitions(Context::Background(), request, Allowed({"left"})).error().message(),
            "no clusters configured");
  EXPECT_EQ(Table().AllocatePartition(Context::Background(), Request("new", 4)).error().message(),
            "no clusters configured");
}

TEST_F(PlacementTest, NewPartitionRefusals) {
  Store("right", "p0", StoredPartition(Positions(2, 0, 4)));
  PartitionAllocationOptions explicit_qcus = Request("new", 0);
  *explicit_qcus.partition_requirements.add_qcus() = StoredPartition(Positions(0, 0, 1)).spec->qcus(0);
  PartitionAllocationOptions two_segments = Request("new", 16, "left");
  two_segments.partition_requirements.set_num_qculink_segments(2);
  struct Case {
    std::string name;
    PartitionAllocationOptions options;
    std::string message;
    const ErrorKind* kind;
  };
  const Case kCases[] = {
      {"identifier in another allocation", Request("p0", 4, "left"),
       "partition \"p0\" already exists in allocation \"right\"", &ErrEntityAlreadyExists},
      {"no size", Request("new", 0), "invalid argument: partition size must be given for allocating a partition",
       &ErrInvalidArgument},
      {"qcus without allocation", explicit_qcus, "invalid argument: missing allocation ID", &ErrInvalidArgument},
      {"two segments with no kxd count", two_segments, "invalid: no. of kxds (1) less than no. of segments (2)",
       nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Result<AllocatedPartition> allocated = Table().AllocatePartition(Context::Background(), c.options);
    ASSERT_FALSE(allocated);
    EXPECT_EQ(allocated.error().message(), c.message);
    if (c.kind != nullptr) {
      EXPECT_TRUE(Is(allocated.error(), *c.kind));
    }
    EXPECT_FALSE(StoredState("left", "new"));
  }
}

TEST_F(PlacementTest, ExplicitQcusMustBeGivenAsASearchListsThem) {
  PartitionAllocationOptions options = Request("new", 0, "left");
  for (const auto& [domain, position] : Positions(1, 4, 4)) {
    yorngrpc::PartitionQcu& qcu = *options.partition_requirements.add_qcus();
    qcu.set_qculink_domain_topology_id(static_cast<std::uint32_t>(domain));
    qcu.set_topology_id(static_cast<std::uint32_t>(position));
    qcu.set_routing_id(static_cast<std::uint32_t>(position - 4));
  }
  const Result<AllocatedPartition> allocated = Table().AllocatePartition(Context::Background(), options);
  ASSERT_TRUE(allocated) << allocated.error().message();
  EXPECT_EQ(QcuText(*StoredState("left", "new")->spec), QcuRun(1, 4, 4));

  options.partition_requirements.set_id("other");
  options.partition_requirements.mutable_qcus()->SwapElements(0, 1);
  const Result<AllocatedPartition> shuffled = Table().AllocatePartition(Context::Background(), options);
  ASSERT_FALSE(shuffled);
  EXPECT_TRUE(Is(shuffled.error(), ErrEntitiesExhausted));
}

// The relocated partition r0 sits on domain 2 positions 0-3 (a4) and q0 on
// domain 3 positions 0-3 (a6): the alternatives of "right" are d2[4-7]
// and d3[4-7].
TEST_F(PlacementTest, RelocationTakesTheNextAlternativeAndNeverTheOldQcus) {
  Store("right", "r0", StoredPartition(Positions(2, 0, 4), /*relocatable=*/true));
  Store("right", "q0", StoredPartition(Positions(3, 0, 4)));
  AsyncController& table = Table();
  const AllocationPartitionID id{AllocationID("right"), PartitionID("r0")};
  yorngrpc::PartitionSpec spec = *StoredState("right", "r0")->spec;
  Result<fabric::Partition> partition =
      fabric::ResolvePartition(ClusterMessage(ClusterID("c1"), document_.clusters[ClusterID("c1")]), spec, infos_);
  ASSERT_TRUE(partition) << partition.error().message();
  partition->qcuof_server_version = "qcuof-7";
  ASSERT_TRUE(table.AddPartition(id, *partition, fabric::ConfigureMode::QCUOF, false, true, std::nullopt));

  // Count 1 takes the second of d2[4-7] and d3[4-7]; then, with the
  // partition's stored position on d3[4-7] busy, count 2 takes the first
  // of d2[0-3] and d2[4-7]. Each move leaves the QCUs it failed on.
  for (const std::string& want : {QcuRun(3, 4, 4), QcuRun(2, 0, 4)}) {
    const std::string before = QcuText(*StoredState("right", "r0")->spec);
    ASSERT_TRUE(table.ReallocatePartition(Context::Background(), id));
    const std::optional<PartitionState> stored = StoredState("right", "r0");
    EXPECT_EQ(QcuText(*stored->spec), want);
    EXPECT_NE(QcuText(*stored->spec), before);
    EXPECT_EQ(stored->ready_state, yorngrpc::PS_PENDING);
    EXPECT_TRUE(stored->relocatable);
    EXPECT_EQ(stored->qcuof_server_version, "qcuof-7");
    const auto moved = table.GetYornPartition(id);
    EXPECT_EQ(moved->partition.GetQcus().front().AgentID().String(), want == QcuRun(3, 4, 4) ? "a7" : "a4");
    EXPECT_EQ(moved->partition.ready_state, yorngrpc::PS_PENDING);
    EXPECT_EQ(moved->partition.qcuof_server_version, "qcuof-7");
  }

  // No alternative left: the count still advances, nothing else changes.
  Store("right", "q1", StoredPartition(Positions(3, 4, 4)));
  Store("right", "q2", StoredPartition(Positions(2, 4, 4)));
  AsyncController& crowded = Table();
  ASSERT_TRUE(crowded.AddPartition(id, *partition, fabric::ConfigureMode::QCUOF, false, true, std::nullopt));
  const Result<void> none = crowded.ReallocatePartition(Context::Background(), id);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(),
            "no free partition of size 4 found for the specified routing in allocation \"right\"");
  EXPECT_TRUE(Is(none.error(), ErrEntitiesExhausted));
  EXPECT_EQ(QcuText(*StoredState("right", "r0")->spec), QcuRun(2, 0, 4));
  EXPECT_EQ(crowded.GetYornPartition(id)->partition.GetQcus().front().AgentID().String(), "a4");
}

TEST_F(PlacementTest, RelocationOfAPartitionWithoutSegmentsIsRefused) {
  AsyncController& table = Table();
  const AllocationPartitionID id{AllocationID("right"), PartitionID("r0")};
  ASSERT_TRUE(table.AddPartition(id, fabric::Partition(), fabric::ConfigureMode::QCUOF, false, true, std::nullopt));
  EXPECT_EQ(table.ReallocatePartition(Context::Background(), id).error().message(),
            "invalid partition specification stored in the async controller");
  EXPECT_EQ(
      table.ReallocatePartition(Context::Background(), {AllocationID("right"), PartitionID("x")}).error().message(),
      "partition \"x\" is unknown");
}

// ---- Allocations ----

TEST_F(PlacementTest, AllocationsAreWindowsOfFreeAgents) {
  document_.allocations.clear();
  document_.partitions.clear();
  AddAllocation("taken", "c1", {"a2", "a3"});
  yorngrpc::FindAllocationsRequest request;
  request.set_allocation_size(8);
  Result<std::vector<yorngrpc::AllocationSpec>> found = Table().FindAllocations(request);
  ASSERT_TRUE(found) << found.error().message();
  std::vector<std::string> agents;
  for (const auto& spec : *found) agents.push_back(fmt::format("{}", fmt::join(spec.agent_ids(), ",")));
  EXPECT_EQ(agents, (std::vector<std::string>{"a0,a1", "a4,a5", "a6,a7"}));

  yorngrpc::CreateAllocationRequest by_size;
  by_size.mutable_requirements()->set_id("new");
  by_size.mutable_requirements()->set_size(16);
  const Result<yorngrpc::AllocationSpec> created = Table().CreateAllocation(by_size);
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_EQ(fmt::format("{}", fmt::join(created->agent_ids(), ",")), "a4,a5,a6,a7");
  EXPECT_EQ(created->cluster_id(), "c1");

  yorngrpc::CreateAllocationRequest explicit_agents;
  explicit_agents.mutable_allocation()->set_id("new");
  explicit_agents.mutable_allocation()->mutable_spec()->set_cluster_id("elsewhere");
  for (const char* agent : {"a7", "a6"}) explicit_agents.mutable_allocation()->mutable_spec()->add_agent_ids(agent);
  const Result<yorngrpc::AllocationSpec> chosen = Table().CreateAllocation(explicit_agents);
  ASSERT_TRUE(chosen) << chosen.error().message();
  EXPECT_EQ(fmt::format("{}", fmt::join(chosen->agent_ids(), ",")), "a6,a7");
  EXPECT_EQ(chosen->cluster_id(), "c1");
}

TEST_F(PlacementTest, AllocationRefusals) {
  document_.allocations.clear();
  document_.partitions.clear();
  AddAllocation("taken", "c1", {"a2", "a3"});
  auto find = [this](std::uint32_t size, const std::string& cluster) {
    yorngrpc::FindAllocationsRequest request;
    request.set_allocation_size(size);
    request.set_cluster_id(cluster);
    return Table().FindAllocations(request);
  };
  auto explicit_list = [this](std::vector<std::string> agents) {
    yorngrpc::CreateAllocationRequest request;
    request.mutable_allocation()->set_id("new");
    for (const std::string& agent : agents) request.mutable_allocation()->mutable_spec()->add_agent_ids(agent);
    return Table().CreateAllocation(request);
  };
  EXPECT_EQ(find(0, "").error().message(), "invalid argument: allocation size is missing in the requirements");
  EXPECT_EQ(find(0, "nowhere").error().message(), "no free allocation of size 0 available in the cluster \"nowhere\"");
  EXPECT_EQ(find(64, "").error().message(), "no free allocation of size 64 available");
  EXPECT_TRUE(Is(find(64, "").error(), ErrEntitiesExhausted));
  EXPECT_EQ(explicit_list({"a2", "a3"}).error().message(), "no free allocation of size 8 available");
  EXPECT_TRUE(Is(explicit_list({"a0", "a0"}).error(), ErrEntitiesExhausted));
  EXPECT_TRUE(Is(explicit_list({"a1", "a4"}).error(), ErrEntitiesExhausted));
  document_.clusters.clear();
  EXPECT_EQ(find(8, "").error().message(), "no clusters configured");
}

// A search waits on a machine's attribute query: a1's, held until the
// query's context ends, which fails it as a call to the machine fails (or
// until the test gives up on it). A creation or a listing of eight QCUs in
// "left" asks a0 and a1 together for its first candidate; judging each
// candidate on its own, it asks for that candidate's partition.
class HeldSearchTest : public PlacementTest {
 protected:
  HeldSearchTest() {
    ON_CALL(yorn_, GetAgentQCUAttributes)
        .WillByDefault(Invoke([this](const Context& ctx, const AgentID& agent,
                                     const yorngrpc::QcuAttributesRequest&) -> Result<yorngrpc::QcuAttributesReply> {
          if (agent.String() != "a1") return MachineAttributes(agent);
          ++machines_asked_["a1"];
          return Fail(Held(ctx));
        }));
    ON_CALL(yorn_, GetPartitionQCUAttributes)
        .WillByDefault(
            Invoke([this](const Context& ctx, const fabric::Partition&) -> Result<MockYorn::AttributeTables> {
              return Fail(Held(ctx));
            }));
  }

  Error Held(const Context& ctx) {
    held_.set_value();
    while (!given_up_ && Sleep(ctx, std::chrono::milliseconds(10))) {
    }
    return ctx.Err().value_or(Error("given up"));
  }

  // Whether the search handed a candidate on: a creation's notice of its
  // eligible candidates follows a walk that ended well.
  bool HandedACandidate() const {
    return std::ranges::any_of(log_.Events("request_new_partition"),
                               [](const auto& notice) { return notice["detail"].contains("eligible_partitions"); });
  }

  // Runs `operation` on a thread of its own until a machine's query is
  // held, then ends its call with `end`; whether the operation returned
  // within a minute. A query held past that is given up, so that the
  // thread ends.
  template <typename Operation, typename End>
  bool HoldThenEnd(Operation operation, End end) {
    held_ = std::promise<void>();
    given_up_ = false;
    std::future<void> held = held_.get_future();
    std::promise<void> returned;
    std::future<void> done = returned.get_future();
    const std::jthread running([&] {
      operation();
      returned.set_value();
    });
    held.wait();
    end();
    const bool in_time = done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    given_up_ = !in_time;
    return in_time;
  }

  std::promise<void> held_;
  std::atomic<bool> given_up_ = false;
};

// Whichever way the search's call ends while a machine's query is held (its
// client leaves, its deadline passes, the server stops), the query ends with
// it and the search ends with the call's error, well before the query's own
// deadline of half an hour: no notice of attributes not verified nor of
// eligible candidates, nothing stored, no other machine asked. After the
// stop, a search that begins ends at once.
TEST_F(HeldSearchTest, ASearchEndsWithItsCallAndSoDoItsMachinesQueries) {
  enum class End { kCallCancelled, kDeadlinePassed, kServerStop };
  struct Case {
    const char* name;
    End end;
    bool creation;
  };
  const Case kCases[] = {
      {"a listing whose client left", End::kCallCancelled, false},
      {"a creation whose client left", End::kCallCancelled, true},
      {"a listing whose deadline passed", End::kDeadlinePassed, false},
      {"a creation whose deadline passed", End::kDeadlinePassed, true},
      {"a listing at the server's stop", End::kServerStop, false},
      {"a creation at the server's stop", End::kServerStop, true},
  };
  yorngrpc::FindPartitionsRequest listing;
  listing.set_partition_size(8);
  listing.set_allocation_id("left");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    machines_asked_.clear();
    const Context stop = Context::Background().WithCancel();
    Table();
    ThreadSafeAsyncControllerOptions options;
    options.health_check_loop_enabled = false;
    options.stop = stop;
    ThreadSafeAsyncController controller(options, yorn_, *storage_, log_.logger());
    // The deadline leaves the search time to reach the machine first.
    const Context call = c.end == End::kDeadlinePassed ? Context::Background().WithTimeout(std::chrono::seconds(2))
                                                       : Context::Background().WithCancel();
    std::optional<Error> failure;
    ASSERT_TRUE(HoldThenEnd(
        [&] {
          if (c.creation) {
            const Result<AllocatedPartition> placed = controller.AllocatePartition(call, Request("p", 8, "left"));
            if (!placed) failure = placed.error();
          } else {
            const Result<std::vector<yorngrpc::PartitionSpec>> found =
                controller.FindPartitions(call, listing, Allowed({"left"}));
            if (!found) failure = found.error();
          }
        },
        [&] {
          if (c.end == End::kCallCancelled) call.Cancel();
          if (c.end == End::kServerStop) stop.Cancel();
        }));
    ASSERT_TRUE(failure);
    EXPECT_TRUE(Is(*failure, c.end == End::kDeadlinePassed ? kDeadlineExceeded : kCanceled)) << failure->message();
    EXPECT_THAT(log_.Events("qcu_attributes_not_verified"), IsEmpty());
    EXPECT_FALSE(HandedACandidate());
    EXPECT_FALSE(StoredState("left", "p"));
    EXPECT_THAT(machines_asked_, ElementsAre(Pair("a0", 1), Pair("a1", 1)));
    if (c.end == End::kServerStop) {
      const Result<std::vector<yorngrpc::PartitionSpec>> later =
          controller.FindPartitions(Context::Background(), listing, Allowed({"left"}));
      ASSERT_FALSE(later);
      EXPECT_TRUE(Is(later.error(), kCanceled)) << later.error().message();
    }
  }
}

// Judging each candidate on its own, the search asks for the partition's
// attributes under its call too: the query ends with the call, and the
// search with the call's error, writing no notice of attributes not
// verified.
TEST_F(HeldSearchTest, ASearchThatJudgesEachCandidateOnItsOwnEndsWithItsCall) {
  Table();
  AsyncController table(yorn_, *storage_, log_.logger(), {.prune_domains = false});
  const Context call = Context::Background().WithCancel();
  Result<AllocatedPartition> placed = Fail(Error("not run"));
  ASSERT_TRUE(
      HoldThenEnd([&] { placed = table.AllocatePartition(call, Request("p", 8, "left")); }, [&] { call.Cancel(); }));
  ASSERT_FALSE(placed);
  EXPECT_TRUE(Is(placed.error(), kCanceled)) << placed.error().message();
  EXPECT_THAT(log_.Events("qcu_attributes_not_verified"), IsEmpty());
  EXPECT_FALSE(HandedACandidate());
  EXPECT_FALSE(StoredState("left", "p"));
}

// A creation whose call ends after its search found the partition, while it
// reads the store for the partition's cluster and allocation, stores
// nothing: its caller has gone.
TEST_F(PlacementTest, ACreationWhoseCallEndsAfterItsSearchStoresNothing) {
  // The first read of the store after a machine was asked for its
  // attributes ends the call.
  class CallEndingState final : public StateSource {
   public:
    CallEndingState(StateDocument document, std::function<void()> on_read)
        : inner_(std::move(document)), on_read_(std::move(on_read)) {}
    Result<StateSnapshot> Read() const override {
      on_read_();
      return inner_.Read();
    }
    Result<void> Update(const StateChange& change) override { return inner_.Update(change); }

   private:
    test::MemoryState inner_;
    std::function<void()> on_read_;
  };
  const Context call = Context::Background().WithCancel();
  std::atomic<bool> asked = false;
  ON_CALL(yorn_, GetAgentQCUAttributes)
      .WillByDefault(Invoke([&](const Context&, const AgentID& agent, const yorngrpc::QcuAttributesRequest&) {
        asked = true;
        return MachineAttributes(agent);
      }));
  const auto end_the_call_once_asked = [&] {
    if (asked) call.Cancel();
  };
  storage_ = std::make_unique<JsonStorage>(std::make_unique<CallEndingState>(document_, end_the_call_once_asked),
                                           log_.logger());
  AsyncController table(yorn_, *storage_, log_.logger());

  const Result<AllocatedPartition> placed = table.AllocatePartition(call, Request("p", 8, "left"));
  ASSERT_FALSE(placed);
  EXPECT_TRUE(Is(placed.error(), kCanceled)) << placed.error().message();
  const auto notices = log_.Events("request_new_partition");
  EXPECT_TRUE(std::ranges::any_of(notices, [](const auto& notice) {
    return notice["detail"].contains("eligible_partitions");
  })) << "the search did not hand its candidate on";
  EXPECT_FALSE(StoredState("left", "p"));
}

// A relocation runs under the placements' scope, which the server's stop
// ends: a relocation held on a machine ends with it and moves nothing.
TEST_F(HeldSearchTest, TheStopEndsARelocationHeldOnAMachine) {
  Store("left", "r0", StoredPartition(Positions(1, 0, 4), /*relocatable=*/true));
  const Context stop = Context::Background().WithCancel();
  Table();
  AsyncController table(yorn_, *storage_, log_.logger());
  const AllocationPartitionID id{AllocationID("left"), PartitionID("r0")};
  Result<fabric::Partition> partition = fabric::ResolvePartition(
      ClusterMessage(ClusterID("c1"), document_.clusters[ClusterID("c1")]), *StoredState("left", "r0")->spec, infos_);
  ASSERT_TRUE(partition) << partition.error().message();
  ASSERT_TRUE(table.AddPartition(id, *partition, fabric::ConfigureMode::QCUOF, false, true, std::nullopt));
  Result<void> moved = Fail(Error("not run"));
  ASSERT_TRUE(HoldThenEnd([&] { moved = table.ReallocatePartition(stop, id); }, [&] { stop.Cancel(); }));
  ASSERT_FALSE(moved);
  EXPECT_TRUE(Is(moved.error(), kCanceled)) << moved.error().message();
  EXPECT_EQ(QcuText(*StoredState("left", "r0")->spec), QcuRun(1, 0, 4));
}

}  // namespace
}  // namespace qavo
