/*
 * Checks how allocation, agent and user records answer questions about their definition and their
 * lists of identifiers. Two helpers build records whose `spec` is filled in, and the tests set
 * these against default-built records, whose `spec` is unset. The lookups have to answer in both
 * cases, with "no" where there is no definition to search. The last test turns to the map of
 * allocations and the two functions that list its keys.
 */
#include "model/records.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qavoadmin.pb.h"
#include "qavouser.pb.h"

namespace qavo {
namespace {

// Takes the list by value so that its strings can be moved into the definition, which keeps them
// in the order given.
AllocationState Allocation(std::vector<std::string> agents) {
  AllocationState state;
  state.spec.emplace();
  state.spec->set_cluster_id("c1");
  for (std::string& agent : agents) state.spec->add_agent_ids(std::move(agent));
  return state;
}

// With no allocations given the definition is still set, so such a user differs from
// `UserState{}`.
UserState User(yorngrpc::UserRole role, std::vector<std::string> allocations = {}) {
  UserState state;
  state.spec.emplace();
  state.spec->set_user_role(role);
  for (std::string& allocation : allocations) state.spec->add_allocation_ids(std::move(allocation));
  return state;
}

TEST(AgentStateTest, InvalidWithoutDefinition) {
  AgentState agent;
  EXPECT_TRUE(agent.IsInvalid());
  // An empty definition is enough: the check asks whether one is present, not what it holds.
  agent.spec.emplace();
  EXPECT_FALSE(agent.IsInvalid());
}

TEST(AllocationStateTest, ContainsAgentComparesExactly) {
  const AllocationState allocation = Allocation({"a1", "a2"});
  EXPECT_TRUE(allocation.ContainsAgent(AgentID("a2")));
  // A trailing blank or another letter case makes a different identifier; nothing is trimmed or
  // folded.
  EXPECT_FALSE(allocation.ContainsAgent(AgentID("a1 ")));
  EXPECT_FALSE(allocation.ContainsAgent(AgentID("A1")));
  EXPECT_FALSE(AllocationState{}.ContainsAgent(AgentID("a1")));
}

TEST(AllocationStateTest, ContainsAllAgents) {
  const AllocationState allocation = Allocation({"a1", "a2", "a3"});
  EXPECT_TRUE(allocation.ContainsAllAgents({AgentID("a3"), AgentID("a1")}));
  EXPECT_FALSE(allocation.ContainsAllAgents({AgentID("a1"), AgentID("a4")}));
  EXPECT_TRUE(allocation.ContainsAllAgents({}));
  // Nothing to look for: true even without a definition.
  EXPECT_TRUE(AllocationState{}.ContainsAllAgents({}));
  EXPECT_FALSE(AllocationState{}.ContainsAllAgents({AgentID("a1")}));
}

TEST(UserStateTest, IsAdminOnlyForTheAdministratorRole) {
  EXPECT_TRUE(User(yorngrpc::UR_ADMIN).IsAdmin());
  EXPECT_FALSE(User(yorngrpc::UR_USER).IsAdmin());
  EXPECT_FALSE(User(yorngrpc::UR_UNDEFINED).IsAdmin());
  // A role made from a bare number must not pass for the administrator either.
  EXPECT_FALSE(User(static_cast<yorngrpc::UserRole>(7)).IsAdmin());
  EXPECT_FALSE(UserState{}.IsAdmin());
}

TEST(UserStateTest, HasAllocationComparesExactly) {
  const UserState user = User(yorngrpc::UR_USER, {"al1", "al2"});
  EXPECT_TRUE(user.HasAllocation(AllocationID("al2")));
  EXPECT_FALSE(user.HasAllocation(AllocationID("al2 ")));
  EXPECT_FALSE(user.HasAllocation(AllocationID()));
  EXPECT_FALSE(UserState{}.HasAllocation(AllocationID("al1")));
}

TEST(AllocationStatesTest, ListsEveryKeyOnce) {
  AllocationStates allocations;
  allocations[AllocationID("al2")] = Allocation({"a1"});
  // An allocation without a definition still counts, since the listing goes by the map's keys.
  allocations[AllocationID("al1")] = AllocationState{};
  std::vector<AllocationID> ids = GetIDs(allocations);
  // Sorted first, so that the check does not rest on the order in which the map is walked.
  std::ranges::sort(ids);
  EXPECT_EQ(ids, (std::vector<AllocationID>{AllocationID("al1"), AllocationID("al2")}));
  std::vector<std::string> texts = GetStringIDs(allocations);
  std::ranges::sort(texts);
  EXPECT_EQ(texts, (std::vector<std::string>{"al1", "al2"}));
  EXPECT_TRUE(GetIDs(AllocationStates{}).empty());
}

}  // namespace
}  // namespace qavo
