// The candidate search over switched clusters walks only the subsets of the
// domains that can pass (and only those of one owner together), meets the
// filters of a candidate of whole domains from its domains' facts, and asks
// each machine for its attribute table once. None of that may change what a
// search finds. Over random clusters, allocations, stored partitions,
// machines down and attribute tables, the search finds what the long way
// finds (every candidate listed, written out, resolved and logged, at debug
// level 4), and what the reference finds, where each candidate is judged on
// its own and its partition's attributes asked for afresh, as a search did
// before it kept anything; but for one difference on purpose: once a
// domain is found with a QCU in an error state it leaves the subsets, so a
// later candidate that pairs it with a machine whose query fails (which
// passes, unverified, when judged on its own) is not offered.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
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
#include "yorn.pb.h"

namespace qavo {
namespace {

using testing::Invoke;

constexpr int kQcusPerAgent = 4;
const std::vector<std::string> kAllocations = {"x", "y", "z"};
// The second cluster's one allocation.
constexpr char kSecondAllocation[] = "w";

// A QCU of a cluster: its cluster, domain and position.
struct QcuPlace {
  std::string cluster;
  int domain;
  int position;

  friend bool operator==(const QcuPlace&, const QcuPlace&) = default;
};

// What a machine's attribute query answers.
enum class Table { kSound, kErrorState, kMissing, kFailing };

// A random switched cluster "c1" of up to `max_domains` domains and a small
// switched cluster "c2", with allocations, stored partitions, machines'
// states and attribute tables, and random searches over them.
class RandomFleet {
 public:
  RandomFleet(std::uint64_t seed, int max_domains) : random_(seed) {
    domains_ = Pick(2, max_domains);
    agents_per_domain_ = Pick(1, 3);
    second_domains_ = Pick(2, 3);
    // Now and then c1 is of qcum-p2.2, and one of its machines describes
    // itself as qcum-p2, without the power profile that the cluster's
    // platform wants: the cluster converts, and a candidate with that
    // machine fails its resolution, which ends the search.
    const bool misdescribed = Pick(0, 5) == 0;
    AddCluster("c1", domains_, "", misdescribed ? yorngrpc::PT_QCUM_P2W : yorngrpc::PT_QCUM_P2);
    AddCluster("c2", second_domains_, "c2-", yorngrpc::PT_QCUM_P2);
    if (misdescribed) {
      misdescribed_ = fabric_testing::AgentName(Pick(0, domains_ * agents_per_domain_ - 1));
      auto reply = std::make_shared<yorngrpc::InfoReply>();
      reply->set_platform(yorngrpc::PT_QCUM_P2);
      infos_[AgentID(misdescribed_)] = std::move(reply);
    }
    AssignAgents();
    StorePartitions();
    SetMachines();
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

  // One user's allocation, two of them, or every allocation as an
  // administrator has; now and then the empty owner too.
  StringSet Allowed() {
    StringSet allowed;
    switch (Pick(0, 3)) {
      case 0:
        allowed.Add(kAllocations[static_cast<std::size_t>(Pick(0, 2))]);
        break;
      case 1:
        allowed.Add(kAllocations[static_cast<std::size_t>(Pick(0, 2))], kSecondAllocation);
        allowed.Add(kAllocations[static_cast<std::size_t>(Pick(0, 2))]);
        break;
      default:
        for (const std::string& allocation : kAllocations) allowed.Add(allocation);
        allowed.Add(kSecondAllocation);
        break;
    }
    if (Pick(0, 2) == 0) allowed.Add("");
    return allowed;
  }

  AgentInspection Inspection() const {
    AgentInspection inspection;
    inspection.infos = infos_;
    for (const auto& [agent, info] : infos_) {
      yorngrpc::AgentStatus& status = inspection.statuses[agent];
      status.set_up(!down_.contains(agent.String()));
      if (agent.String() == erring_) status.set_last_error("no answer");
    }
    return inspection;
  }

  Result<yorngrpc::QcuAttributesReply> AttributesOf(const AgentID& agent) const {
    const auto table = tables_.find(agent.String());
    if (table == tables_.end()) return Fail(Error(fmt::format("agent {} is unknown", agent.String())));
    if (table->second.first == Table::kFailing) return Fail(Error(fmt::format("{} does not answer", agent.String())));
    yorngrpc::QcuAttributesReply reply;
    for (int hw = 0; hw < kQcusPerAgent; ++hw) {
      auto& attributes = *(*reply.mutable_qcu_attributes())[static_cast<std::uint32_t>(hw)].mutable_attributes();
      attributes["qcu_error_threshold_num"] = "10";
      if (hw != table->second.second || table->second.first == Table::kSound) {
        attributes["qcu error state"] = "no errors";
      } else if (table->second.first == Table::kErrorState) {
        attributes["qcu error state"] = "ecc errors";
      }
    }
    return reply;
  }

  // The attribute tables of a partition's QCUs in its QCUs' order, or the
  // failure of its first machine (in that order) whose query fails.
  Result<MockYorn::AttributeTables> PartitionAttributes(const fabric::Partition& partition) const {
    MockYorn::AttributeTables tables;
    for (const fabric::QcuID& qcu : partition.GetQcus()) {
      const Result<yorngrpc::QcuAttributesReply> reply = AttributesOf(qcu.AgentID());
      if (!reply) return Fail(reply.error());
      const auto& attributes = reply->qcu_attributes().at(static_cast<std::uint32_t>(qcu.Qcu())).attributes();
      tables.emplace_back(attributes.begin(), attributes.end());
    }
    return tables;
  }

  // Whether a candidate of these QCUs is one that the search leaves out on
  // purpose: over several domains, one of which holds a QCU in an error
  // state, with a machine whose query fails.
  bool LeftOutOnPurpose(const std::vector<QcuPlace>& qcus) const {
    std::set<int> domains;
    bool in_error = false;
    bool failing = false;
    for (const QcuPlace& qcu : qcus) {
      domains.insert(qcu.domain);
      in_error = in_error || error_domains_.contains({qcu.cluster, qcu.domain});
      const auto table = tables_.find(AgentAt(qcu));
      failing = failing || (table != tables_.end() && table->second.first == Table::kFailing);
    }
    return domains.size() > 1 && in_error && failing;
  }
  // Whether a candidate can be left out on purpose at all.
  bool LeavesOutOnPurpose() const { return !error_domains_.empty() && failing_; }

  // The place of a QCU of the partition a creation placed.
  QcuPlace PlaceOf(const fabric::QcuID& qcu) const {
    const std::string agent = qcu.AgentID().String();
    const bool second = agent.starts_with("c2-");
    const int index = std::stoi(agent.substr(second ? 4 : 1));
    return {second ? "c2" : "c1", index / agents_per_domain_,
            index % agents_per_domain_ * kQcusPerAgent + static_cast<int>(qcu.Qcu())};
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
        held.push_back(fmt::format("{}/{} in {}: {}", allocation.String(), id.String(), partition.spec->cluster_id(),
                                   fmt::join(qcus, " ")));
      }
    }
    std::vector<std::string> tables;
    for (const auto& [agent, table] : tables_) {
      if (table.first != Table::kSound)
        tables.push_back(fmt::format("{}:{}@{}", agent, int(table.first), table.second));
    }
    return fmt::format(
        "{} domains of {} agents, c2 {} domains; {}; partitions {}{}; down {}; erring {}; misdescribed {}; tables {}",
        domains_, agents_per_domain_, second_domains_, fmt::join(owners, " "), fmt::join(held, ", "),
        document_.partitions.contains(AllocationID()) ? " (the empty owner's listed)" : "", fmt::join(down_, ","),
        erring_, misdescribed_, fmt::join(tables, " "));
  }

 private:
  void AddCluster(const std::string& id, int domains, const std::string& prefix, yorngrpc::Platform platform) {
    fabric_testing::ClusterShape shape;
    shape.domains = domains;
    shape.agents_per_domain = agents_per_domain_;
    shape.qcus_per_agent = kQcusPerAgent;
    shape.topology = yorngrpc::GWLD_TT_SWITCHED;
    shape.platform = platform;
    yorngrpc::Cluster cluster = fabric_testing::StoredCluster(shape);
    for (auto& domain : *cluster.mutable_spec()->mutable_qcu_link_domains()) {
      for (auto& qcu : *domain.mutable_qcus()) qcu.set_agent_id(prefix + qcu.agent_id());
    }
    infos_.merge(fabric_testing::InfosFor(cluster, shape.platform));
    document_.version = kStorageVersion;
    document_.clusters[ClusterID(id)].spec = cluster.spec();
  }

  std::string AgentAt(const QcuPlace& qcu) const {
    const int agent = qcu.domain * agents_per_domain_ + qcu.position / kQcusPerAgent;
    return fmt::format("{}a{}", qcu.cluster == "c2" ? "c2-" : "", agent);
  }

  // Each domain of c1 goes to one allocation, is split between two, or
  // belongs to none; c2 belongs to "w". One allocation's partitions may
  // not be readable.
  void AssignAgents() {
    std::map<std::string, std::vector<std::string>> agents;
    for (int d = 0; d < domains_; ++d) {
      const int mode = Pick(0, 5);
      const std::string& first = kAllocations[static_cast<std::size_t>(Pick(0, 2))];
      const std::string& second = kAllocations[static_cast<std::size_t>(Pick(0, 2))];
      const int split = Pick(1, agents_per_domain_);
      for (int a = 0; a < agents_per_domain_; ++a) {
        if (mode == 0) continue;
        agents[mode == 1 && a >= split ? second : first].push_back(
            fabric_testing::AgentName(d * agents_per_domain_ + a));
      }
    }
    for (int a = 0; a < second_domains_ * agents_per_domain_; ++a) {
      agents[kSecondAllocation].push_back("c2-" + fabric_testing::AgentName(a));
    }
    std::vector<std::string> allocations = kAllocations;
    allocations.push_back(kSecondAllocation);
    if (Pick(0, 4) == 0) unreadable_ = kAllocations[static_cast<std::size_t>(Pick(0, 2))];
    for (const std::string& allocation : allocations) {
      AllocationState& state = document_.allocations[AllocationID(allocation)];
      state.spec.emplace();
      state.spec->set_cluster_id(allocation == kSecondAllocation ? "c2" : "c1");
      for (const std::string& agent : agents[allocation]) state.spec->add_agent_ids(agent);
      // An allocation without its list of partitions cannot have them read.
      if (allocation != unreadable_) document_.partitions[AllocationID(allocation)];
    }
    // A hand-edited or migrated state file may hold a list of partitions
    // for the empty owner, whose candidates' QCUs can then be checked.
    if (Pick(0, 1) == 0) document_.partitions[AllocationID()];
  }

  // A few partitions, each on a run of QCUs of one domain, stored in an
  // allocation that may or may not hold them; some name c2 with the keys
  // of c1's QCUs.
  void StorePartitions() {
    const int domain_size = agents_per_domain_ * kQcusPerAgent;
    const int count = Pick(0, domains_ + 1);
    for (int p = 0; p < count; ++p) {
      PartitionState state;
      yorngrpc::PartitionSpec& spec = state.spec.emplace();
      const bool second = Pick(0, 3) == 0;
      spec.set_cluster_id(second ? "c2" : "c1");
      spec.set_qculink_routing_type(yorngrpc::QRT_DNC);
      spec.set_gw_routing_type(yorngrpc::GRT_DEFAULT);
      spec.set_num_kxds(1);
      spec.set_num_replicas(1);
      spec.set_num_qculink_segments(1);
      const int domain = Pick(0, (second ? second_domains_ : domains_) - 1);
      const int first = Pick(0, domain_size - 1);
      const int last = Pick(first, domain_size - 1);
      for (int position = first; position <= last; ++position) {
        yorngrpc::PartitionQcu& qcu = *spec.add_qcus();
        qcu.set_qculink_domain_topology_id(static_cast<std::uint32_t>(domain));
        qcu.set_topology_id(static_cast<std::uint32_t>(position));
        qcu.set_routing_id(static_cast<std::uint32_t>(position - first));
      }
      state.ready_state = yorngrpc::PS_ACTIVE;
      std::string allocation = kAllocations[static_cast<std::size_t>(Pick(0, 3) % 3)];
      if (Pick(0, 4) == 0) allocation = kSecondAllocation;
      if (document_.partitions.contains(AllocationID()) && Pick(0, 3) == 0) allocation = "";
      if (allocation == unreadable_) continue;
      document_.partitions[AllocationID(allocation)][PartitionID(fmt::format("p{}", p))] = std::move(state);
    }
  }

  // Machines down or answering with an error, and each machine's
  // attribute table: most sound, some with a QCU in an error state or
  // without the attribute, some failing.
  void SetMachines() {
    const bool with_failures = Pick(0, 1) == 0;
    for (const auto& [agent, info] : infos_) {
      const int kind = Pick(0, 11);
      Table table = Table::kSound;
      if (kind == 0 || kind == 1) table = Table::kErrorState;
      if (kind == 2) table = Table::kMissing;
      if (kind == 3 && with_failures) table = Table::kFailing;
      tables_[agent.String()] = {table, Pick(0, kQcusPerAgent - 1)};
      failing_ = failing_ || table == Table::kFailing;
      if (Pick(0, 15) == 0) down_.insert(agent.String());
    }
    if (Pick(0, 3) == 0) erring_ = fabric_testing::AgentName(Pick(0, domains_ * agents_per_domain_ - 1));
    for (const auto& [agent, table] : tables_) {
      if (table.first != Table::kErrorState) continue;
      const bool second = agent.starts_with("c2-");
      const int index = std::stoi(agent.substr(second ? 4 : 1));
      error_domains_.insert({second ? "c2" : "c1", index / agents_per_domain_});
    }
  }

  std::mt19937_64 random_;
  int domains_ = 0;
  int agents_per_domain_ = 0;
  int second_domains_ = 0;
  StateDocument document_;
  fabric::AgentInfos infos_;
  std::string unreadable_;
  std::string misdescribed_;
  std::set<std::string> down_;
  std::string erring_;
  std::map<std::string, std::pair<Table, int>> tables_;  // agent -> what it answers, and of which QCU
  std::set<std::pair<std::string, int>> error_domains_;  // cluster, domain
  bool failing_ = false;
};

// The places of a candidate's QCUs.
std::vector<QcuPlace> PlacesOf(const yorngrpc::PartitionSpec& spec) {
  std::vector<QcuPlace> places;
  for (const auto& qcu : spec.qcus()) {
    places.push_back(
        {spec.cluster_id(), static_cast<int>(qcu.qculink_domain_topology_id()), static_cast<int>(qcu.topology_id())});
  }
  return places;
}

std::string CandidateText(const yorngrpc::PartitionSpec& spec) {
  std::vector<std::string> qcus;
  for (const auto& qcu : spec.qcus()) {
    qcus.push_back(fmt::format("{}.{}", qcu.qculink_domain_topology_id(), qcu.topology_id()));
  }
  return fmt::format("{} {}: {}", spec.cluster_id(), spec.allocation_id(), fmt::join(qcus, " "));
}

// What a search found: each candidate's cluster, owner and QCUs, or the
// error.
struct Found {
  std::optional<std::string> error;
  std::vector<yorngrpc::PartitionSpec> specs;
  std::vector<std::string> texts;

  explicit Found(const Result<std::vector<yorngrpc::PartitionSpec>>& found) {
    if (!found) {
      error = found.error().message();
      return;
    }
    specs = *found;
    for (const yorngrpc::PartitionSpec& spec : specs) texts.push_back(CandidateText(spec));
  }
  std::string Text() const { return error ? "error: " + *error : fmt::format("[{}]", fmt::join(texts, ", ")); }
};

// Every candidate, the first of each cluster, and the partition a creation
// places.
struct Outcome {
  Found all;
  Found first;
  std::optional<std::string> error;  // of the creation
  std::string owner;
  std::vector<QcuPlace> placed;
  std::string placed_text;

  std::string Text() const {
    return fmt::format("all {}\nfirst {}\nplaced {}", all.Text(), first.Text(),
                       error ? "error: " + *error : owner + " on " + placed_text);
  }
};

class PrunedSearchTest : public testing::Test {
 protected:
  // One way of searching: whether each candidate is judged on its own (the
  // reference), and at which debug level (4 takes the long way for every
  // candidate).
  struct Way {
    const char* name;
    bool prune_domains;
    const char* debug_level;
  };

  // A table with its own store on `fleet`'s document, over a fabric core
  // that answers from `fleet` and counts the attribute queries.
  std::unique_ptr<AsyncController> TableOn(const RandomFleet& fleet, const Way& way) {
    ON_CALL(yorn_, InspectAgents).WillByDefault(Invoke([&fleet](const Context&) { return fleet.Inspection(); }));
    ON_CALL(yorn_, GetAgentQCUAttributes)
        .WillByDefault(
            Invoke([this, &fleet](const Context&, const AgentID& agent, const yorngrpc::QcuAttributesRequest&) {
              std::lock_guard lock(mutex_);
              ++machines_asked_[agent.String()];
              return fleet.AttributesOf(agent);
            }));
    ON_CALL(yorn_, GetPartitionQCUAttributes)
        .WillByDefault(Invoke([this, &fleet](const Context&, const fabric::Partition& partition) {
          std::lock_guard lock(mutex_);
          ++partitions_asked_;
          return fleet.PartitionAttributes(partition);
        }));
    storage_ = std::make_unique<JsonStorage>(std::make_unique<test::MemoryState>(fleet.document()), logger_);
    return std::make_unique<AsyncController>(yorn_, *storage_, logger_,
                                             CandidateSearchOptions{.prune_domains = way.prune_domains});
  }

  // The queries of one operation: a search that keeps the tables asks no
  // machine twice and no partition; the reference asks no machine alone.
  void ExpectQueries(const Way& way, const std::string& operation) {
    std::lock_guard lock(mutex_);
    if (way.prune_domains) {
      EXPECT_EQ(partitions_asked_, 0) << way.name << " " << operation;
      for (const auto& [agent, count] : machines_asked_) {
        EXPECT_EQ(count, 1) << way.name << " " << operation << " asked " << agent << " " << count << " times";
      }
    } else {
      EXPECT_TRUE(machines_asked_.empty()) << way.name << " " << operation;
    }
    machines_asked_.clear();
    partitions_asked_ = 0;
  }

  Outcome Search(const RandomFleet& fleet, const Way& way, const yorngrpc::FindPartitionsRequest& request,
                 const StringSet& allowed) {
    const test::TestEnvVar debug("DEBUG", way.debug_level);
    Found all(TableOn(fleet, way)->FindPartitions(Context::Background(), request, allowed));
    ExpectQueries(way, "listing");
    yorngrpc::FindPartitionsRequest first_request = request;
    first_request.set_max_num_options(1);
    Found first(TableOn(fleet, way)->FindPartitions(Context::Background(), first_request, allowed));
    ExpectQueries(way, "first of each cluster");

    PartitionAllocationOptions options;
    options.partition_requirements.set_id("new");
    options.partition_requirements.set_size(request.partition_size());
    options.partition_requirements.set_num_qculink_segments(request.num_qculink_segments());
    options.partition_requirements.set_num_kxds(std::max<std::uint32_t>(1, request.num_qculink_segments()));
    options.partition_requirements.set_allocation_id(request.allocation_id());
    options.partition_requirements.set_qculink_routing_type(request.qculink_routing_type());
    options.partition_requirements.set_gw_routing_type(request.gw_routing_type());
    options.allowed_allocations = allowed;
    const Result<AllocatedPartition> placed = TableOn(fleet, way)->AllocatePartition(Context::Background(), options);
    ExpectQueries(way, "creation");
    Outcome outcome{std::move(all), std::move(first), {}, {}, {}, {}};
    if (!placed) {
      outcome.error = placed.error().message();
      return outcome;
    }
    outcome.owner = placed->allocation_id.String();
    std::vector<std::string> texts;
    for (const fabric::QcuID& qcu : placed->yorn_partition.GetQcus()) {
      outcome.placed.push_back(fleet.PlaceOf(qcu));
      texts.push_back(qcu.String());
    }
    outcome.placed_text = fmt::format("{}", fmt::join(texts, " "));
    return outcome;
  }

  // The reference's candidates that the search must find too, in order:
  // all but those left out on purpose.
  static void ExpectAllButLeftOut(const RandomFleet& fleet, const Found& reference, const Found& found,
                                  const std::string& context) {
    ASSERT_EQ(reference.error, found.error) << context;
    std::size_t next = 0;
    for (std::size_t r = 0; r < reference.specs.size(); ++r) {
      if (next < found.texts.size() && found.texts[next] == reference.texts[r]) {
        ++next;
        continue;
      }
      EXPECT_TRUE(fleet.LeftOutOnPurpose(PlacesOf(reference.specs[r])))
          << context << "\nnot found: " << reference.texts[r];
    }
    EXPECT_EQ(next, found.texts.size()) << context << "\nfound beyond the reference: " << found.Text();
  }

  // The first candidate of each cluster: each the search takes is one the
  // reference finds, and each of the reference's it does not take is left
  // out on purpose.
  static void ExpectFirstButLeftOut(const RandomFleet& fleet, const Outcome& reference, const Outcome& found,
                                    const std::string& context) {
    ASSERT_EQ(reference.first.error, found.first.error) << context;
    // A listing of them all may have ended at an error the first of each
    // cluster comes before.
    for (const std::string& text : reference.all.error ? std::vector<std::string>() : found.first.texts) {
      EXPECT_THAT(reference.all.texts, testing::Contains(text)) << context;
    }
    for (std::size_t r = 0; r < reference.first.specs.size(); ++r) {
      if (std::ranges::find(found.first.texts, reference.first.texts[r]) != found.first.texts.end()) continue;
      EXPECT_TRUE(fleet.LeftOutOnPurpose(PlacesOf(reference.first.specs[r])))
          << context << "\nnot taken: " << reference.first.texts[r];
    }
  }

  std::ofstream null_sink_{"/dev/null"};
  LoggerPtr logger_ = NewLogger(null_sink_);
  testing::NiceMock<MockYorn> yorn_;
  std::unique_ptr<Storage> storage_;
  std::mutex mutex_;
  std::map<std::string, int> machines_asked_;  // guarded by mutex_
  int partitions_asked_ = 0;                   // guarded by mutex_
};

TEST_F(PrunedSearchTest, FindsWhatTheLongWayAndTheReferenceFind) {
  constexpr std::uint64_t kSeed = 78;
  constexpr int kCases = 300;
  const Way kPruned{"pruned", true, "0"};
  const Way kLong{"long way", true, "4"};
  const Way kReference{"reference", false, "0"};
  int compared_with_left_out = 0;
  for (int c = 0; c < kCases; ++c) {
    const std::uint64_t seed = kSeed * 1000 + static_cast<std::uint64_t>(c);
    // The long way logs every candidate: its clusters stay small.
    RandomFleet fleet(seed, c % 2 == 0 ? 12 : 7);
    const yorngrpc::FindPartitionsRequest request = fleet.Request();
    const StringSet allowed = fleet.Allowed();
    const std::string context = fmt::format("seed {}: {}\nrequest {}\nallowed [{}]", seed, fleet.Description(),
                                            request.ShortDebugString(), fmt::join(allowed.ToSortedVector(), ","));
    const Outcome pruned = Search(fleet, kPruned, request, allowed);
    if (c % 2 == 1) {
      ASSERT_EQ(pruned.Text(), Search(fleet, kLong, request, allowed).Text()) << context;
    }
    const Outcome reference = Search(fleet, kReference, request, allowed);
    if (!fleet.LeavesOutOnPurpose()) {
      ASSERT_EQ(pruned.Text(), reference.Text()) << context;
      continue;
    }
    ++compared_with_left_out;
    ExpectAllButLeftOut(fleet, reference.all, pruned.all, context + "\nlisting");
    ExpectFirstButLeftOut(fleet, reference, pruned, context + "\nfirst of each cluster");
    // A creation takes the reference's partition, unless that one is left
    // out on purpose.
    if (pruned.error != reference.error || pruned.placed_text != reference.placed_text) {
      ASSERT_FALSE(reference.error) << context << "\n" << pruned.Text();
      EXPECT_TRUE(fleet.LeftOutOnPurpose(reference.placed))
          << context << "\nreference placed " << reference.placed_text;
    }
  }
  // Enough cases meet the difference to show it is the only one.
  EXPECT_GT(compared_with_left_out, 20);
}

}  // namespace
}  // namespace qavo
