/*
 * Orders a run's tests by walking a constant table of names and dependencies. GetAllTestsOrdered
 * settles the candidates and starts a depth-first walk from each of them; AddWithDependencies
 * places a type's dependencies before the type itself. The walk also passes through types that
 * were not requested, but only candidates reach the result.
 */
#include "clustertest/test_order.h"

#include <array>
#include <set>

#include "qavoadmin.pb.h"

namespace qavo {
namespace {

using yorngrpc::TestClusterType;

struct TestTypeEntry {
  TestClusterType type;
  std::string_view name;
  std::vector<int> dependencies;
};

const std::array<TestTypeEntry, 8>& TestTypeTable() {
  // Static, because TestDependencies and GetTestClusterTypeStr hand out views into these entries
  // that outlive the call.
  static const std::array<TestTypeEntry, 8> table{{
      {yorngrpc::TCT_SYNC_LINK, "Sync-Link", {yorngrpc::TCT_GW_LINK}},
      {yorngrpc::TCT_LINK_TRAINING, "QCU-Link", {yorngrpc::TCT_QCUCL_CABLING}},
      {yorngrpc::TCT_TRAFFIC,
       "Traffic",
       {yorngrpc::TCT_QCUCL_CABLING, yorngrpc::TCT_SYNC_LINK, yorngrpc::TCT_LINK_TRAINING}},
      {yorngrpc::TCT_GW_LINK, "GW-Link", {yorngrpc::TCT_QCUCL_CABLING}},
      {yorngrpc::TCT_VERSIONS, "Version", {}},
      {yorngrpc::TCT_QCUCL_CABLING, "Cabling", {}},
      {yorngrpc::TCT_PFC_SETTINGS, "PFC-settings", {}},
      {yorngrpc::TCT_GW_TRAFFIC,
       "GW Traffic",
       {yorngrpc::TCT_GW_LINK, yorngrpc::TCT_SYNC_LINK, yorngrpc::TCT_LINK_TRAINING}},
  }};
  return table;
}

const TestTypeEntry* FindTestType(int type) {
  for (const TestTypeEntry& entry : TestTypeTable()) {
    if (entry.type == type) return &entry;
  }
  return nullptr;
}

// Tests left out of a run whose request names none.
bool SkippedByDefault(int type) { return type == yorngrpc::TCT_PFC_SETTINGS; }

void AddWithDependencies(int type, const std::vector<int>& candidates, std::set<int>& added,
                         std::vector<int>& ordered) {
  if (added.contains(type)) return;
  // The table must stay free of cycles: a type is marked as added only after its dependencies, so
  // a cycle would recurse without end. For {TCT_SYNC_LINK, TCT_QCUCL_CABLING} the walk goes
  // through the unrequested TCT_GW_LINK and so still puts the cabling first.
  for (const int dependency : TestDependencies(type)) AddWithDependencies(dependency, candidates, added, ordered);
  // Runs to the end without a break, so a type named twice is pushed twice here; the check at the
  // top then ignores its later mention.
  for (const int candidate : candidates) {
    if (candidate != type) continue;
    added.insert(type);
    ordered.push_back(type);
  }
}

}  // namespace

std::span<const int> TestDependencies(int type) {
  const TestTypeEntry* entry = FindTestType(type);
  if (entry == nullptr) return {};
  return entry->dependencies;
}

std::string_view GetTestClusterTypeStr(int type) {
  const TestTypeEntry* entry = FindTestType(type);
  return entry == nullptr ? "undefined" : entry->name;
}

std::vector<int> GetAllTestsOrdered(const std::vector<int>& requested) {
  std::vector<int> candidates = requested;
  if (candidates.empty()) {
    // Starts at 1, so the value 0 runs only when a request names it.
    for (int type = 1; type < yorngrpc::TestClusterType_ARRAYSIZE; ++type) {
      if (!SkippedByDefault(type)) candidates.push_back(type);
    }
  }
  std::set<int> added;
  std::vector<int> ordered;
  for (const int candidate : candidates) AddWithDependencies(candidate, candidates, added, ordered);
  return ordered;
}

}  // namespace qavo
