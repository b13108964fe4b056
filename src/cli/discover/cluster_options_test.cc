// Weighing discovered cluster options: the size filter, the ranking, the
// agent list of a creation and the two tables, including options that the
// controller never proposes (no domains, domains of different lengths).
#include "cli/discover/cluster_options.h"

#include <gtest/gtest.h>

#include "cli/discover/cluster_option_tables.h"
#include "qavoadmin.pb.h"
#include "testing/model/cluster_option_testing.h"

namespace qavo::cli::cluster_options_tests {
namespace {

// The ranking test reads num_qculink_domains from options built here without setting it, so the
// helper called here has to fill in that field as well as the domains.
ClusterOption MakeOption(yorngrpc::QcuLinkDomainTopologyType qculink, yorngrpc::GatewayLinkDomainTopologyType gateway,
                         const std::vector<std::vector<std::string>>& domains) {
  return test::MakeClusterOption(qculink, gateway, domains);
}

// Copies the agents into plain vectors, so that a whole option can be compared in one expectation
// and a failure prints the names.
std::vector<std::vector<std::string>> Domains(const ClusterOption& option) {
  std::vector<std::vector<std::string>> domains;
  for (const auto& domain : option.qcu_link_domains())
    domains.emplace_back(domain.agent_ids().begin(), domain.agent_ids().end());
  return domains;
}

// Two equal domains of four agents, so size 8. The tests below derive their expected sizes and
// cuts from these numbers.
const std::vector<std::vector<std::string>> kTwoByFour = {{"a", "b", "c", "d"}, {"e", "f", "g", "h"}};

TEST(ClusterOptionsTest, TheSizeFilterKeepsLoopedOptionsThatGiveTheSize) {
  const ClusterOption mesh = MakeOption(yorngrpc::QCULD_TT_MESH, yorngrpc::GWLD_TT_LOOPED, kTwoByFour);
  const ClusterOption torus = MakeOption(yorngrpc::QCULD_TT_TORUS, yorngrpc::GWLD_TT_LOOPED, kTwoByFour);
  // This option differs from `mesh` only in its gateway topology, so its absence from the results
  // shows that the filter asks for a looped one.
  const ClusterOption switched = MakeOption(yorngrpc::QCULD_TT_MESH, yorngrpc::GWLD_TT_SWITCHED, kTwoByFour);
  const ClusterOption undefined = MakeOption(yorngrpc::QCULD_TT_UNDEFINED, yorngrpc::GWLD_TT_LOOPED, kTwoByFour);
  // Its size is 2 x 4 = 8 although it holds five agents, because only the first domain is
  // measured.
  const ClusterOption uneven =
      MakeOption(yorngrpc::QCULD_TT_MESH, yorngrpc::GWLD_TT_LOOPED, {{"a", "b", "c", "d"}, {"e"}});
  const ClusterOption empty = MakeOption(yorngrpc::QCULD_TT_MESH, yorngrpc::GWLD_TT_LOOPED, {});
  const std::vector<ClusterOption> all = {mesh, torus, switched, undefined, uneven, empty};

  // Size 6 needs 6 / 2 = 3 agents from each domain. Both looped meshes can be cut to that, while
  // the torus of size 8 cannot be cut and drops out.
  const std::vector<ClusterOption> six = FilterBySize(all, 6);
  ASSERT_EQ(six.size(), 2u);
  EXPECT_EQ(Domains(six[0]), (std::vector<std::vector<std::string>>{{"a", "b", "c"}, {"e", "f", "g"}}));
  EXPECT_EQ(six[0].num_qculink_domains(), 2u);
  EXPECT_EQ(six[0].qculink_topology(), yorngrpc::QCULD_TT_MESH);
  EXPECT_EQ(six[0].gw_topology(), yorngrpc::GWLD_TT_LOOPED);
  // A shorter domain gives what it has.
  EXPECT_EQ(Domains(six[1]), (std::vector<std::vector<std::string>>{{"a", "b", "c"}, {"e"}}));

  // At the full size the torus matches exactly and joins the two meshes, in the order of the
  // input, which puts it at index 1.
  const std::vector<ClusterOption> eight = FilterBySize(all, 8);
  ASSERT_EQ(eight.size(), 3u);
  EXPECT_EQ(eight[1].qculink_topology(), yorngrpc::QCULD_TT_TORUS);
  // 5 is not a multiple of two domains, and 10 is more than any of the options has.
  for (const std::uint32_t size : {5u, 10u}) EXPECT_TRUE(FilterBySize(all, size).empty()) << size;
  // The same size 2 separates the two topologies: the mesh is cut to one agent in each domain,
  // while the torus is refused because its size is 8.
  EXPECT_EQ(FilterBySize({torus}, 2).size(), 0u);
  EXPECT_EQ(FilterBySize({mesh}, 2).size(), 1u);

  EXPECT_EQ(ClusterOptionSize(uneven), 8u);
  EXPECT_EQ(ClusterOptionSize(empty), 0u);
}

TEST(ClusterOptionsTest, RankingPrefersSizeThenFewerDomainsThenTorus) {
  const ClusterOption eight = MakeOption(yorngrpc::QCULD_TT_MESH, yorngrpc::GWLD_TT_LOOPED, kTwoByFour);
  const ClusterOption twelve_in_three = MakeOption(yorngrpc::QCULD_TT_MESH, yorngrpc::GWLD_TT_LOOPED,
                                                   {{"a", "b", "c", "d"}, {"e", "f", "g", "h"}, {"i", "j", "k", "l"}});
  // Same size as the option in three domains, 2 x 6 = 3 x 4 = 12, so only the domain count can
  // decide between them.
  ClusterOption twelve_in_two = MakeOption(yorngrpc::QCULD_TT_MESH, yorngrpc::GWLD_TT_LOOPED,
                                           {{"a", "b", "c", "d", "e", "f"}, {"g", "h", "i", "j", "k", "l"}});
  // The best option is given last and the smallest first, so a result in input order would fail.
  const std::vector<ClusterOption> ranked = SortClustersBySuitability({eight, twelve_in_three, twelve_in_two});
  ASSERT_EQ(ranked.size(), 3u);
  EXPECT_EQ(ranked[0].num_qculink_domains(), 2u);
  EXPECT_EQ(ClusterOptionSize(ranked[0]), 12u);
  EXPECT_EQ(ranked[1].num_qculink_domains(), 3u);
  EXPECT_EQ(ClusterOptionSize(ranked[2]), 8u);

  const ClusterOption torus = MakeOption(yorngrpc::QCULD_TT_TORUS, yorngrpc::GWLD_TT_LOOPED, kTwoByFour);
  // Both input orders are tried, so that the torus has to win by its topology and not by its place
  // in the list.
  EXPECT_EQ(SortClustersBySuitability({eight, torus})[0].qculink_topology(), yorngrpc::QCULD_TT_TORUS);
  EXPECT_EQ(SortClustersBySuitability({torus, eight})[0].qculink_topology(), yorngrpc::QCULD_TT_TORUS);

  // Four equal options, told apart by their first agent.
  std::vector<ClusterOption> equal;
  // One domain of two agents each makes them equal in size, domain count and topology, which
  // leaves the order to the selection alone.
  for (const char* first : {"A", "B", "C", "D"}) {
    equal.push_back(MakeOption(yorngrpc::QCULD_TT_MESH, yorngrpc::GWLD_TT_LOOPED, {{first, "x"}}));
  }
  std::string order;
  for (const ClusterOption& option : SortClustersBySuitability(equal)) order += option.qcu_link_domains(0).agent_ids(0);
  // A is taken and D moves into its place, leaving D, B, C. D is then taken and C moves to the
  // front, leaving C, B. A stable sort would give "ABCD", so this expectation pins down the exact
  // way of selecting.
  EXPECT_EQ(order, "ADCB");

  // An option without domains ranks last and does no harm.
  const ClusterOption empty = MakeOption(yorngrpc::QCULD_TT_MESH, yorngrpc::GWLD_TT_LOOPED, {});
  // Its size is 0, so it falls behind even though it is given first.
  EXPECT_EQ(SortClustersBySuitability({empty, eight})[1].qcu_link_domains_size(), 0);
}

// The reversal stays within each domain: d to a comes before h to e. Reversing the whole list
// would put h first.
TEST(ClusterOptionsTest, EachDomainsAgentsAreSentFromTheLastToTheFirst) {
  EXPECT_EQ(ClusterAgentList(MakeOption(yorngrpc::QCULD_TT_MESH, yorngrpc::GWLD_TT_LOOPED, kTwoByFour)),
            (std::vector<std::string>{"d", "c", "b", "a", "h", "g", "f", "e"}));
  // A default option has no domains, which gives an empty list.
  EXPECT_TRUE(ClusterAgentList(ClusterOption()).empty());
}

TEST(ClusterOptionTablesTest, TheNameStandsOnTheMiddleRow) {
  // Four agents give the middle index (4 - 1) / 2 = 1, so the name and the topologies stand beside
  // b and f. The text is compared exactly, including the spaces that pad the last column, so an
  // editor that strips trailing spaces would break this test. No line break follows the last
  // separator.
  EXPECT_EQ(
      NamedClusterTable("cl-1", MakeOption(yorngrpc::QCULD_TT_TORUS, yorngrpc::GWLD_TT_LOOPED, kTwoByFour)).Render(),
      R"( Name        | QCU-Link Topology | GW-Link Topology | QCU-Link Domain 1 | QCU-Link Domain 2
--------------------------------------------------------------------------------------------
             |                   |                  | a                 | e                
 cl-1        | torus             | looped           | b                 | f                
             |                   |                  | c                 | g                
             |                   |                  | d                 | h                
--------------------------------------------------------------------------------------------)");
}

TEST(ClusterOptionTablesTest, TheOptionTableIsAsWideAsTheWidestOption) {
  // The first option has three domains and so sets the width for all. The others cover an even
  // number of rows, domains of different lengths and no domains. With two rows the middle index is
  // (2 - 1) / 2 = 0, so number 1 stands beside j on the upper row.
  const std::vector<ClusterOption> options = {
      MakeOption(yorngrpc::QCULD_TT_MESH, yorngrpc::GWLD_TT_LOOPED,
                 {{"a", "b", "c"}, {"d", "e", "f"}, {"g", "h", "i"}}),
      MakeOption(yorngrpc::QCULD_TT_TORUS, yorngrpc::GWLD_TT_SWITCHED, {{"j", "k"}}),
      MakeOption(yorngrpc::QCULD_TT_MESH, yorngrpc::GWLD_TT_LOOPED, {{"l", "m", "n"}, {"o"}}),
      MakeOption(yorngrpc::QCULD_TT_UNDEFINED, yorngrpc::GWLD_TT_UNDEFINED, {}),
  };
  // Shorter domains leave empty cells; an option without domains keeps one
  // row, so that it can still be picked.
  EXPECT_EQ(
      MultipleClustersTable(options).Render(),
      R"( ID          | QCU-Link Topology | GW-Link Topology | QCU-Link Domain 1 | QCU-Link Domain 2 | QCU-Link Domain 3
----------------------------------------------------------------------------------------------------------------
             |                   |                  | a                 | d                 | g                
 0           | mesh              | looped           | b                 | e                 | h                
             |                   |                  | c                 | f                 | i                
----------------------------------------------------------------------------------------------------------------
 1           | torus             | switched         | j                 |                   |                  
             |                   |                  | k                 |                   |                  
----------------------------------------------------------------------------------------------------------------
             |                   |                  | l                 | o                 |                  
 2           | mesh              | looped           | m                 |                   |                  
             |                   |                  | n                 |                   |                  
----------------------------------------------------------------------------------------------------------------
 3           | undefined         | undefined        |                   |                   |                  
----------------------------------------------------------------------------------------------------------------)");
}

}  // namespace
}  // namespace qavo::cli::cluster_options_tests
