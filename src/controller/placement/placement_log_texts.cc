/*
 * Builds the strings for placement's log records with fmt, where a doubled brace in a format
 * stands for one literal brace.
 */
#include "controller/placement/placement_log_texts.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace qavo {

// Segments are written first and then joined, so a mapping without segments still shows its
// brackets, as in "{[] DGWR}".
std::string MappingLogText(const fabric::PartitionMapping& mapping) {
  std::vector<std::string> segments;
  for (const fabric::QcuLinkMappingSegment& segment : mapping.qcu_link_mapping_segments) {
    segments.push_back(fmt::format("{{{} {} [{}]}}", segment.qcu_link_domain, fabric::String(segment.routing),
                                   fmt::join(segment.qcus, " ")));
  }
  return fmt::format("{{[{}] {}}}", fmt::join(segments, " "), fabric::String(mapping.gateway_routing));
}

// The same form without routings, which an allocation's text does not carry.
std::string MappingLogText(const fabric::AllocationMapping& mapping) {
  std::vector<std::string> segments;
  for (const fabric::QcuLinkAllocationMappingSegment& segment : mapping.segments) {
    segments.push_back(fmt::format("{{{} [{}]}}", segment.qcu_link_domain, fmt::join(segment.qcus, " ")));
  }
  return fmt::format("{{[{}]}}", fmt::join(segments, " "));
}

std::vector<std::string> PartitionLogText(const fabric::Partition& partition) {
  std::vector<std::string> qcus;
  for (const fabric::QcuID& qcu : partition.GetQcus()) qcus.push_back(qcu.String());
  return qcus;
}

// Works on a copy, so the list can go on growing. With 1003 entries added it gives 1001 strings:
// 1000 texts and "and 3 more".
std::vector<std::string> RecordList::Value() const {
  std::vector<std::string> value = texts_;
  if (more_ != 0) value.push_back(fmt::format("and {} more", more_));
  return value;
}

}  // namespace qavo
