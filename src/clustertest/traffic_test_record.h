// The result record of the QCU-link traffic test: a partition passes when
// its traffic succeeded on every QCU and nothing failed; each failed one
// adds its number (from 1), its error, a line per link that corrected
// errors and a line per failing QCU.
//
// Links and QCUs are named through the partition's first segment, whose
// order the traffic status follows. A status position past the end of that
// segment (or of a partition without segments) names no QCU: its links read
// "connection not found" and a failing one is named by its position.
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "clustertest/traffic/cluster_traffic_check.h"
#include "fabric/partition/qcu_link_segment.h"
#include "qavoadmin.pb.h"

namespace yorngrpc {
class TrafficQcuStatus_LinkStats;
}  // namespace yorngrpc

namespace qavo {

yorngrpc::TestClusterResult TrafficTestRecord(const std::vector<TestTrafficPartitionStatus>& partitions);

// The label of the connection of link `link` of the QCU at `position` of
// `segment`, with the link's corrected error count: chassis ports for a
// link that leaves the machine, QCU link ids for one inside it.
std::string QcuLinkErrCounterLabel(std::size_t position, const yorngrpc::TrafficQcuStatus_LinkStats& link,
                                   const fabric::QcuLinkSegment& segment);

}  // namespace qavo
