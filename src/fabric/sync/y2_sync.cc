/*
 * Builds the Y2-compatible sync tables of one segment from arithmetic on QCU positions and gateway
 * indexes. NewPartitionSegmentY2CompatQcuSyncConfig takes one table for the replicas and one for
 * the segment and merges them per position; apart from the looped machine, both come from
 * ReplicaEntry with different sizes. The gateway settings are computed on their own from the
 * segment size, which is validated there and not in the QCU tables.
 */
#include "fabric/sync/y2_sync.h"

#include <fmt/format.h>

namespace qavo::fabric {
namespace {

using SyncGroup = yorngrpc::QcuSyncConfig::QcuSyncGroupConfig;

SyncGroup MakeGroup(yorngrpc::SyncDirection a, yorngrpc::SyncDirection b, yorngrpc::SyncDirection c) {
  SyncGroup group;
  group.set_a(a);
  group.set_b(b);
  group.set_c(c);
  return group;
}

// The group of position `r` inside a replica of `m` QCUs.
SyncGroup ReplicaEntry(std::uint32_t r, std::uint32_t m) {
  constexpr auto kOff = yorngrpc::SD_DISABLED;
  constexpr auto kIn = yorngrpc::SD_INPUT;
  constexpr auto kOut = yorngrpc::SD_OUTPUT;
  // Position 0 is an end of the chain, so b stays off. Signal a is needed only from a third QCU
  // on, and c only from a second.
  if (r == 0) {
    if (m == 1) return MakeGroup(kOff, kOff, kOff);
    if (m == 2) return MakeGroup(kOff, kOff, kIn);
    return MakeGroup(kIn, kOff, kIn);
  }
  if (r % 2 == 1) return MakeGroup(kOff, kOff, kOut);
  // Has to come before the remaining even cases, because the last even position has no neighbour
  // after it and keeps b off. For m = 8, b is an input at 2 and an output at 4, while 6 uses only
  // a and c.
  if (r == m - 2) return MakeGroup(kOut, kOff, kIn);
  if (r % 4 == 0) return MakeGroup(kIn, kOut, kIn);
  return MakeGroup(kOut, kIn, kIn);
}

}  // namespace

Result<SegmentQcuSyncConfigs> NewPartitionSegmentY2CompatQcuSyncConfig(std::uint32_t n, std::uint32_t replicas,
                                                                       bool looped) {
  SyncGroupTable replica_table;
  SyncGroupTable global_table;
  if (looped && n == kNumQcusPerQcum) {
    replica_table = global_table = GetQcuSingleQCUMLoopedSync();
  } else {
    Result<SyncGroupTable> table = GetQcuKxdY2Sync(n, replicas);
    if (!table) return Fail(table.error());
    replica_table = std::move(*table);
    global_table = GetQcuGlobalY2Sync(n);
  }
  SegmentQcuSyncConfigs configs;
  for (std::uint32_t position = 0; position < n; ++position) {
    auto& groups = *configs[position].mutable_groups();
    // Both tables hold every position from 0 to n - 1, so these lookups do not insert default
    // entries.
    groups[kSyncGroupGS1] = replica_table[position];
    groups[kSyncGroupGS2] = global_table[position];
  }
  return configs;
}

Result<SyncGroupTable> GetQcuKxdY2Sync(std::uint32_t n, std::uint32_t replicas) {
  if (replicas == 0) return Fail(Error("invalid number of replicas (0)"));
  if (replicas > n) return Fail(Error(fmt::format("more replicas ({}) requested than qcus ({})", replicas, n)));
  // The two checks above leave 1 <= replicas <= n, so the quotient is at least 1 and the modulo
  // below never divides by zero.
  const std::uint32_t per_replica = n / replicas;
  SyncGroupTable table;
  for (std::uint32_t position = 0; position < n; ++position) {
    table[position] = ReplicaEntry(position % per_replica, per_replica);
  }
  return table;
}

SyncGroupTable GetQcuGlobalY2Sync(std::uint32_t n) {
  SyncGroupTable table;
  for (std::uint32_t position = 0; position < n; ++position) table[position] = ReplicaEntry(position, n);
  return table;
}

SyncGroupTable GetQcuSingleQCUMLoopedSync() {
  constexpr auto kOff = yorngrpc::SD_DISABLED;
  constexpr auto kIn = yorngrpc::SD_INPUT;
  constexpr auto kOut = yorngrpc::SD_OUTPUT;
  return {{0, MakeGroup(kOff, kIn, kIn)},
          {1, MakeGroup(kOff, kOff, kOut)},
          {2, MakeGroup(kOff, kOut, kIn)},
          {3, MakeGroup(kOff, kOff, kOut)}};
}

Result<SegmentGatewaySyncConfigs> MakeY2NSEWGatewaySyncConfig(std::uint32_t n, bool looped) {
  SegmentGatewaySyncConfigs gateways;
  // Decided before the loop flag, so a looped segment of 1 or 2 QCUs is disabled too.
  if (n == 1 || n == 2) {
    gateways[0].set_mode(yorngrpc::DISABLED);
    return gateways;
  }
  if (looped && n == kNumQcusPerQcum) return MakeSingleQCUMLoopedGatewaySyncConfig();
  if (n != 4 && n != 8 && n != 16 && n != 32 && n != 64) {
    return Fail(Error(fmt::format("invalid segment size: {}", n)));
  }
  const std::uint32_t count = n / kNumQcusPerQcum;
  for (std::uint32_t gateway = 0; gateway < count; ++gateway) {
    yorngrpc::GatewaySyncConfig& config = gateways[gateway];
    config.set_mode(yorngrpc::Y2_NSEW);
    yorngrpc::GatewaySyncY2NSEW& nsew = *config.mutable_y2nsew();
    nsew.set_internal(true);
    // The ends of the chain are left open. With n = 16, gateway 0 has only in_north and gateway 3
    // only out_south; with n = 4 the single gateway has neither.
    nsew.set_out_south(gateway != 0);
    nsew.set_in_north(gateway + 1 != count);
  }
  return gateways;
}

SegmentGatewaySyncConfigs MakeSingleQCUMLoopedGatewaySyncConfig() {
  SegmentGatewaySyncConfigs gateways;
  yorngrpc::GatewaySyncConfig& config = gateways[0];
  config.set_mode(yorngrpc::Y2_NSEW);
  config.mutable_y2nsew()->set_in_north(true);
  config.mutable_y2nsew()->set_out_south(true);
  return gateways;
}

}  // namespace qavo::fabric
