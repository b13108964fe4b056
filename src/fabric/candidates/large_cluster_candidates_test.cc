// Candidate listings of clusters of 256 domains, too long to write out:
// each row walks the whole sequence, checks its length against the closed
// form of the listing rules, and writes out only its first candidates and
// the first over several domains; of the last it checks the size.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "fabric/cluster/cluster.h"
#include "testing/model/fabric_testing.h"

namespace qavo::fabric {
namespace {

using fabric_testing::ClusterShape;
using fabric_testing::MakeCluster;
using fabric_testing::MappingText;
using ::testing::ElementsAreArray;

// With the closed forms below, a domain count of 256 gives 256 * 31 = 7,936 windows and 256 * 255
// / 2 = 32,640 runs.
constexpr int kDomains = 256;
// Runs of 2, 3, ..., 256 consecutive domains: 255 + 254 + ... + 1.
constexpr int kRuns = kDomains * (kDomains - 1) / 2;
// Aligned windows inside a domain of 16 QCUs under DNC (1, 2, 4, 8, 16),
// and of 64 QCUs for allocations (4, 8, 16, 32, 64): 16 + 8 + 4 + 2 + 1.
constexpr int kWindowsPerDomain = 31;

// A digest of one walk, so that a row with some 40,000 candidates can be compared without holding
// or printing the texts of them all.
struct Listing {
  int count = 0;
  std::vector<std::string> first;  // the first three
  std::string first_multi_domain;  // empty when there is none
  // Overwritten by each candidate in turn, so after the walk this and last_size describe the final
  // one; both stay 0 when the sequence is empty.
  int last_segments = 0;
  int last_size = 0;
  std::vector<std::string> warnings;
};

// "d0[0-15] + d1[0-15] + ... + d255[0-15]" for domains of 16 QCUs.
std::string EveryDomainWhole(int domain_size) {
  std::vector<std::string> segments;
  for (int d = 0; d < kDomains; ++d) segments.push_back(fmt::format("d{}[0-{}]", d, domain_size - 1));
  return fmt::format("{}", fmt::join(segments, " + "));
}

// Drains a sequence by calling Next() until it gives nothing. It is a template because allocation
// and partition sequences are different types, and it takes its own copy because the walk uses the
// sequence up.
template <typename Candidates>
Listing Walk(Candidates candidates) {
  Listing listing;
  while (const auto candidate = candidates.Next()) {
    ++listing.count;
    if (listing.first.size() < 3) listing.first.push_back(MappingText(*candidate));
    // The empty string doubles as "none seen yet", so the text is written out once, for the first
    // candidate of several segments, and not for the tens of thousands after it.
    if (candidate->shape.SegmentCount() > 1 && listing.first_multi_domain.empty()) {
      listing.first_multi_domain = MappingText(*candidate);
    }
    listing.last_segments = candidate->shape.SegmentCount();
    listing.last_size = candidate->Size();
  }
  // This lets the same walk compile for a sequence type that has no warnings(); the digest's list
  // then stays empty. The read comes after the loop because what was left out is known only once
  // Next() has given nothing.
  if constexpr (requires { candidates.warnings(); }) {
    for (const Warning& warning : candidates.warnings()) listing.warnings.push_back(warning.String());
  }
  return listing;
}

TEST(LargeClusterCandidatesTest, ListingsOfTwoHundredFiftySixDomains) {
  // Four agents per domain make domains of 16 QCUs, which is why the partition rows expect whole
  // segments written as [0-15].
  const ClusterShape machines_of_four{.domains = kDomains, .agents_per_domain = 4};
  const ClusterShape switched_machines_of_four{
      .domains = kDomains, .agents_per_domain = 4, .topology = yorngrpc::GWLD_TT_SWITCHED};
  const ClusterShape tori_of_four{
      .domains = kDomains, .agents_per_domain = 4, .domain_topology = yorngrpc::QCULD_TT_TORUS};
  struct Case {
    const char* name;
    ClusterShape shape;
    std::function<Listing(const Cluster&)> list;
    int count;
    std::vector<std::string> first;
    std::string first_multi_domain;
    int last_segments;
    int last_size;
    std::vector<std::string> warnings;
  };
  // The inner lambda copies both routings, since it runs from the table long after the parameters
  // of the outer call are gone.
  const auto partitions = [](QcuLinkDomainRouting routing, GatewayRouting gw_routing) {
    return [=](const Cluster& cluster) { return Walk(cluster.PartitionMappings(routing, gw_routing)); };
  };
  // Rows with default gateway routing count windows and runs: 7,936 + 32,640 = 40,576 under DNC.
  // The gateway ring adds just one candidate, 7,937 in all, so its first multi-domain candidate is
  // also its last. BTNC offers one window per torus, giving 256 + 32,640 = 32,896. The switched
  // ring ends on a single-domain window, hence 1 segment and 16 QCUs.
  const Case kCases[] = {
      {"allocations of 16-machine domains",
       {.domains = kDomains, .agents_per_domain = 16},
       [](const Cluster& cluster) { return Walk(cluster.AllocationMappings()); },
       kDomains * kWindowsPerDomain + kRuns,
       {"d0[0-3]", "d0[4-7]", "d0[8-11]"},
       "d0[0-63] + d1[0-63]",
       kDomains,
       kDomains * 64,
       {}},
      {"dnc, default gateway routing",
       machines_of_four,
       partitions(QcuLinkDomainRouting::DNC, GatewayRouting::DGWR),
       kDomains * kWindowsPerDomain + kRuns,
       {"d0[0]", "d0[1]", "d0[2]"},
       "d0[0-15] + d1[0-15]",
       kDomains,
       kDomains * 16,
       {}},
      {"dnc, gateway ring",
       machines_of_four,
       partitions(QcuLinkDomainRouting::DNC, GatewayRouting::GWRING),
       kDomains * kWindowsPerDomain + 1,
       {"d0[0]", "d0[1]", "d0[2]"},
       EveryDomainWhole(16),
       kDomains,
       kDomains * 16,
       {}},
      {"btnc on tori, default gateway routing",
       tori_of_four,
       partitions(QcuLinkDomainRouting::BTNC, GatewayRouting::DGWR),
       kDomains + kRuns,
       {"d0[0-15]", "d1[0-15]", "d2[0-15]"},
       "d0[0-15] + d1[0-15]",
       kDomains,
       kDomains * 16,
       {}},
      {"dnc, switched ring: subsets left out",
       switched_machines_of_four,
       partitions(QcuLinkDomainRouting::DNC, GatewayRouting::SWRING),
       kDomains * kWindowsPerDomain,
       {"d0[0]", "d0[1]", "d0[2]"},
       "",
       1,
       16,
       {"partitions over several qculink domains of a switched cluster are not listed for 64 or more qculink "
        "domains; the cluster has 256"}},
  };
  for (const Case& c : kCases) {
    // The cluster is a temporary that lives until this statement ends. The walk finishes within
    // it, and the digest holds its own strings and numbers, so nothing refers to the cluster
    // afterwards.
    const Listing listing = c.list(MakeCluster(c.shape).model);
    EXPECT_EQ(listing.count, c.count) << c.name;
    EXPECT_EQ(listing.first, c.first) << c.name;
    EXPECT_EQ(listing.last_segments, c.last_segments) << c.name;
    EXPECT_EQ(listing.last_size, c.last_size) << c.name;
    EXPECT_THAT(listing.warnings, ElementsAreArray(c.warnings)) << c.name;
    // For the switched ring both sides are empty, which shows that no candidate over several
    // domains was made.
    EXPECT_EQ(listing.first_multi_domain, c.first_multi_domain) << c.name;
  }
}

}  // namespace
}  // namespace qavo::fabric
