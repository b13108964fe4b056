#include "controller/allocations/allocation_scan.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "storage/json_storage.h"
#include "testing/mocks/memory_storage_testing.h"
#include "testing/mocks/recording_logger_testing.h"
#include "testing/model/fabric_testing.h"
#include "testing/model/storage_testing.h"
#include "testing/process/env_var_testing.h"

namespace qavo {
namespace {

// A store holding allocation "taken" of `agents` in cluster c1, if any.
std::unique_ptr<Storage> StoreAllocating(const std::vector<std::string>& agents, const LoggerPtr& logger) {
  StateDocument document;
  document.version = kStorageVersion;
  if (!agents.empty()) {
    AllocationState& taken = document.allocations[AllocationID("taken")] = test::Allocation({}, "c1");
    for (const std::string& agent : agents) taken.spec->add_agent_ids(agent);
  }
  return std::make_unique<JsonStorage>(std::make_unique<test::MemoryState>(std::move(document)), logger);
}

// 4,096 machines: 256 domains of 16 machines, 64 QCUs each. Every domain
// offers 31 windows (16 of 4 QCUs, 8 of 8, 4 of 16, 2 of 32, one of 64),
// then come the runs of whole domains: 255 of two, 254 of three, 253 of
// four (256 QCUs), and so on to the one of all 256.
TEST(AllocationScanTest, FindAtFourThousandMachinesMakesCandidatesOnlyUpToWhatItReturns) {
  constexpr int kDomains = 256;
  constexpr std::size_t kBeforeRunsOfFour = kDomains * 31 + 255 + 254;
  constexpr std::size_t kEveryCandidate = kDomains * 31 + kDomains * (kDomains - 1) / 2;
  const fabric_testing::ClusterFixture fixture =
      fabric_testing::MakeCluster({.domains = kDomains, .agents_per_domain = 16});
  struct Case {
    const char* name;
    std::vector<std::string> allocated;
    std::uint32_t max_num_options;
    std::size_t found;
    std::string first_agents;  // first and last agent of the first found
    std::size_t produced;
  };
  const Case kCases[] = {
      {"the first of four whole domains", {}, 1, 1, "a0..a63", kBeforeRunsOfFour + 1},
      {"an allocated agent of domain 0 moves it one run on", {"a5"}, 1, 1, "a16..a79", kBeforeRunsOfFour + 2},
      {"the tools' ten options", {}, 10, 10, "a0..a63", kBeforeRunsOfFour + 10},
      {"no limit makes every candidate", {}, 0, 253, "a0..a63", kEveryCandidate},
  };
  for (const Case& c : kCases) {
    test::RecordingLogger log;
    const std::unique_ptr<Storage> storage = StoreAllocating(c.allocated, log.logger());
    PlacementReads reads(*storage);
    yorngrpc::FindAllocationsRequest request;
    request.set_allocation_size(256);
    request.set_max_num_options(c.max_num_options);
    fabric::AllocationCandidates candidates = fixture.model.AllocationMappings();
    std::vector<yorngrpc::AllocationSpec> found;
    ASSERT_TRUE(
        ScanAllocationCandidates(candidates, ClusterID("c1"), fixture.model, request, reads, *log.logger(), found))
        << c.name;
    ASSERT_EQ(found.size(), c.found) << c.name;
    EXPECT_EQ(found.front().cluster_id(), "c1") << c.name;
    ASSERT_EQ(found.front().agent_ids_size(), 64) << c.name;
    EXPECT_EQ(found.front().agent_ids(0) + ".." + found.front().agent_ids(63), c.first_agents) << c.name;
    EXPECT_EQ(candidates.produced(), c.produced) << c.name;
  }
}

// At debug level 4 every candidate is logged, and the size filter names
// the candidates it eliminates; an agent taken eliminates the rest.
TEST(AllocationScanTest, DebugRecordsFollowEveryCandidate) {
  const test::TestEnvVar debug("DEBUG", "4");
  // Two domains of one machine: per domain the window of 4, then both.
  const fabric_testing::ClusterFixture fixture = fabric_testing::MakeCluster({.domains = 2});
  test::RecordingLogger log;
  const std::unique_ptr<Storage> storage = StoreAllocating({"a0"}, log.logger());
  PlacementReads reads(*storage);
  yorngrpc::FindAllocationsRequest request;
  request.set_allocation_size(4);
  fabric::AllocationCandidates candidates = fixture.model.AllocationMappings();
  std::vector<yorngrpc::AllocationSpec> found;
  ASSERT_TRUE(
      ScanAllocationCandidates(candidates, ClusterID("c1"), fixture.model, request, reads, *log.logger(), found));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found.front().agent_ids(0), "a1");

  std::vector<std::string> filtered;
  for (const auto& record : log.Events("filter_allocation")) {
    filtered.push_back(record["detail"]["allocation"].get<std::string>() + " " +
                       record["detail"]["allocation_size"].get<std::string>());
  }
  EXPECT_EQ(filtered, (std::vector<std::string>{"{[{0 [0 1 2 3]}]} 4", "{[{1 [0 1 2 3]}]} 4",
                                                "{[{0 [0 1 2 3]} {1 [0 1 2 3]}]} 8"}));
  std::vector<std::string> eliminated;
  for (const auto& record : log.Events("eliminate_allocation")) {
    eliminated.push_back(record["detail"]["reason"].get<std::string>());
  }
  EXPECT_EQ(eliminated, (std::vector<std::string>{"agents_not_free", "size_mismatch"}));
}

}  // namespace
}  // namespace qavo
