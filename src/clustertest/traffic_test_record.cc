/*
 * Turns the outcomes of a traffic run into one result message. TrafficTestRecord judges each
 * partition and hands the failed ones to AddFailureLines, which walks the status list by position
 * and uses that same position to find the QCU in the partition's first segment. Links with
 * corrected errors are named by QcuLinkErrCounterLabel, which searches the segment's connections
 * and picks a label by whether the link leaves the machine.
 */
#include "clustertest/traffic_test_record.h"

#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/error/status_error.h"
#include "fabric/links/qcu_link.h"
#include "yorn.pb.h"

namespace qavo {
namespace {

// Link ids repeat from QCU to QCU, so a link is identified only by agent, hardware id and link id
// together.
bool IsEnd(const fabric::QcuLinkPort& port, const AgentID& agent, std::int64_t hw_id, const std::string& link_id) {
  return port.AgentID() == agent && port.qcu_hw_id == hw_id && port.link_id == link_id;
}

// The segment's first connection with the link at one end, turned so that
// X is that end.
std::optional<fabric::QcuLinkConnection> ConnectionOf(const fabric::QcuID& qcu, const std::string& link_id,
                                                      const fabric::QcuLinkSegment& segment) {
  // Each connection is a copy, so the swap below leaves the segment's own listing as it was.
  for (fabric::QcuLinkConnection connection : segment.ListQcuLinkConnections()) {
    if (IsEnd(connection.x, qcu.AgentID(), qcu.Qcu(), link_id)) return connection;
    if (IsEnd(connection.y, qcu.AgentID(), qcu.Qcu(), link_id)) {
      std::swap(connection.x, connection.y);
      return connection;
    }
  }
  return std::nullopt;
}

// The chassis port the link leaves its machine through; 0 when the
// platform's table has none.
int ChassisPort(const fabric::QcuLinkPort& port, qavo::Platform platform) {
  // Looked up with find at both levels, so an unlisted QCU or link gives 0 and not an exception.
  const fabric::QcuLinkChassisPorts& table = fabric::GetQcuLinkPortToChassisEnumeration(platform);
  const auto qcu = table.find(port.qcu_hw_id);
  if (qcu == table.end()) return 0;
  const auto link = qcu->second.find(port.link_id);
  return link == qcu->second.end() ? 0 : link->second;
}

// The partition's first segment; none for a partition without segments.
const fabric::QcuLinkSegment& FirstSegment(const fabric::Partition& partition) {
  // Static, so that the returned reference outlives the call; otherwise the reference points into
  // the partition, which must stay alive while it is used.
  static const fabric::QcuLinkSegment kNoSegment;
  return partition.qcu_link_segments.empty() ? kNoSegment : partition.qcu_link_segments.front();
}

std::string FailingQcuText(std::size_t position, const fabric::QcuLinkSegment& segment) {
  return position < segment.qcus.size() ? segment.qcus[position].String() : std::to_string(position);
}

// A connection is listed twice when both of its ends report corrected errors, once from each side.
void AddFailureLines(std::size_t number, const TestTrafficPartitionStatus& tested,
                     yorngrpc::TestClusterResult& result) {
  result.add_errors(fmt::format("Errors encountered in traffic test {}", number));
  if (tested.err) result.add_errors(StatusErrorText(*tested.err));
  const fabric::QcuLinkSegment& segment = FirstSegment(tested.partition);
  for (std::size_t position = 0; position < tested.status.qcus.size(); ++position) {
    const auto& record = tested.status.qcus[position];
    // A null record has no links to read; whether it counts as failing is left to FailedQcus
    // below.
    if (record == nullptr) continue;
    for (const yorngrpc::TrafficQcuStatus::LinkStats& link : record->link_stats()) {
      if (link.corrected_error_count() > 0) {
        result.add_errors("- " + QcuLinkErrCounterLabel(position, link, segment));
      }
    }
  }
  for (const int position : tested.status.FailedQcus()) {
    result.add_errors(fmt::format("- QCU {} is failing", FailingQcuText(static_cast<std::size_t>(position), segment)));
  }
}

}  // namespace

std::string QcuLinkErrCounterLabel(std::size_t position, const yorngrpc::TrafficQcuStatus::LinkStats& link,
                                   const fabric::QcuLinkSegment& segment) {
  // Must come before the indexing below: with 8 QCUs, position 8 already ends here.
  if (position >= segment.qcus.size()) return "connection not found";
  const std::optional<fabric::QcuLinkConnection> connection =
      ConnectionOf(segment.qcus[position], link.link_id(), segment);
  if (!connection) return "connection not found";
  const fabric::QcuLinkPort& x = connection->x;
  const fabric::QcuLinkPort& y = connection->y;
  const Result<bool> external = x.IsExternal();
  // The error text takes the place of the label, so the record still gets a line for this link.
  if (!external) return external.error().message();
  if (*external) {
    return fmt::format("{}:{} <--> {}:{} ({})", x.AgentID().String(), ChassisPort(x, segment.platform),
                       y.AgentID().String(), ChassisPort(y, segment.platform), link.corrected_error_count());
  }
  return fmt::format("{}[qcu:{}:{}] <--> {}[qcu:{}:{}] ({})", x.AgentID().String(), x.qcu_hw_id, x.link_id,
                     y.AgentID().String(), y.qcu_hw_id, y.link_id, link.corrected_error_count());
}

yorngrpc::TestClusterResult TrafficTestRecord(const std::vector<TestTrafficPartitionStatus>& partitions) {
  yorngrpc::TestClusterResult result;
  std::uint32_t passed = 0;
  for (std::size_t i = 0; i < partitions.size(); ++i) {
    // An error fails the partition even if all its QCUs succeeded.
    if (partitions[i].status.Success() && !partitions[i].err) {
      ++passed;
    } else {
      // Numbers count passed partitions too: if only the second of three fails, its heading says
      // 2.
      AddFailureLines(i + 1, partitions[i], result);
    }
  }
  const auto failed = static_cast<std::uint32_t>(partitions.size()) - passed;
  // An empty list has no failures and so reads as passed, with both counts 0.
  result.set_summary(failed > 0 ? "Traffic test failed" : "Traffic test passed");
  result.set_num_passed(passed);
  result.set_num_failed(failed);
  return result;
}

}  // namespace qavo
