// The rack-native sync patterns, entry by entry.
//
// A group of n QCUs (one replica for GS1, one segment for GS2) chains its
// QCUs through signals c and d; with 8 or more QCUs every fourth QCU also
// carries the group's scale-out signal (a for GS1, b for GS2), an input
// only at the middle QCU n/2, the group's master.
//
// The gateways serving n QCUs chain north to south towards the gateway of
// the master QCU; with 4 QCUs or fewer there is one gateway and nothing to
// chain.
//
// Entries are computed one at a time, so a pattern is never built larger
// than the positions asking for it.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>

#include "yorn.pb.h"

namespace qavo::fabric::sync {

enum class ScaleOutSignal { kA, kB };

// The sync group of QCU `index` in a group of `n` QCUs.
yorngrpc::QcuSyncConfig::QcuSyncGroupConfig GroupEntry(std::uint32_t n, std::uint32_t index, ScaleOutSignal signal);

// The number of gateways chained for `n` QCUs: n/4, or 1 for 4 or fewer.
std::uint32_t ChainLength(std::uint32_t n);

// The sync group of gateway `gateway` (below ChainLength(n)) in the chain of
// the gateways serving `n` QCUs.
yorngrpc::GatewaySyncKepNative::GatewayKepNativeSyncGroup ChainEntry(std::uint32_t n, std::uint32_t gateway);

}  // namespace qavo::fabric::sync
