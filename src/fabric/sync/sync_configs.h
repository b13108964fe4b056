// The sync settings a partition sends its machines, as the sync
// configuration builds them: per segment and QCU position the QCU's sync
// groups, and per segment and gateway index the gateway's sync settings.
// Gateway g of a segment is the machine that serves QCU positions
// 4g .. 4g+3.
//
// Thread-safety: plain values.
#pragma once

#include <cstdint>
#include <map>

#include "yorn.pb.h"

namespace qavo::fabric {

// The QCUs of one machine, behind its one gateway.
inline constexpr std::uint32_t kNumQcusPerQcum = 4;

// The sync group numbers: GS1 the group of one replica, GS2 of one segment
// (and, across segments, of the partition).
inline constexpr std::uint32_t kSyncGroupGS1 = 1;
inline constexpr std::uint32_t kSyncGroupGS2 = 2;
inline constexpr std::uint32_t kSyncGroupGS3 = 3;
inline constexpr std::uint32_t kSyncGroupGS4 = 4;

// QCU position -> its sync groups.
using SegmentQcuSyncConfigs = std::map<std::uint32_t, yorngrpc::QcuSyncConfig>;
// Gateway index -> its sync settings.
using SegmentGatewaySyncConfigs = std::map<std::uint32_t, yorngrpc::GatewaySyncConfig>;
// Segment index -> the segment's.
using QcuSyncConfigs = std::map<std::uint32_t, SegmentQcuSyncConfigs>;
using GatewaySyncConfigs = std::map<std::uint32_t, SegmentGatewaySyncConfigs>;

}  // namespace qavo::fabric
