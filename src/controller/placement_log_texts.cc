/*
 * Turns partition and allocation mappings and a partition's QCUs into text, with segments in
 * braces and lists in square brackets.
 */
#include "controller/placement_log_texts.h"

#include <fmt/format.h>
#include <fmt/ranges.h>


namespace qavo {

// Doubled braces print as single ones. One segment of domain 0 with QCUs 0 and 1 reads {[{0 R [0
// 1]}] G}, R and G being the two routing texts; without segments it is {[] G}.
std::string MappingLogText(const fabric::PartitionMapping& mapping) {
  std::vector<std::string> segments;
  for (const fabric::QcuLinkMappingSegment& segment : mapping.QcuLinkMappingSegments) {
    segments.push_back(fmt::format("{{{} {} [{}]}}", segment.QcuLinkDomain, fabric::String(segment.Routing),
                                   fmt::join(segment.Qcus, " ")));
  }
  return fmt::format("{{[{}] {}}}", fmt::join(segments, " "), fabric::String(mapping.GatewayRouting));
}

std::string MappingLogText(const fabric::AllocationMapping& mapping) {
  std::vector<std::string> segments;
  for (const fabric::QcuLinkAllocationMappingSegment& segment : mapping.Segments) {
    segments.push_back(fmt::format("{{{} [{}]}}", segment.QcuLinkDomain, fmt::join(segment.Qcus, " ")));
  }
  return fmt::format("{{[{}]}}", fmt::join(segments, " "));
}

// Gives one string for each QCU, in the order of GetQcus, and leaves the joining to the caller.
std::vector<std::string> PartitionLogText(const fabric::Partition& partition) {
  std::vector<std::string> qcus;
  for (const fabric::QcuID& qcu : partition.GetQcus()) qcus.push_back(qcu.String());
  return qcus;
}

}  // namespace qavo
