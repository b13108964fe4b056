/*
 * Classifies a link end as leaving the machine or staying inside it by looking it up in a
 * per-platform table, and builds the text keys of ends. Both IsExternal forms read the same table
 * but differ on large hardware ids: the free function reduces the id modulo 4, while the
 * QcuLinkPort method reports an id without a row as an error.
 */
#include "fabric/links/qcu_link.h"

#include <algorithm>

namespace qavo::fabric {

std::string_view QcuLinkIDString(std::string_view link_id) {
  return std::ranges::find(kQcuLinkIds, link_id) != kQcuLinkIds.end() ? link_id : "?";
}

const QcuLinkChassisPorts& GetQcuLinkPortToChassisEnumeration(qavo::Platform platform) {
  static const QcuLinkChassisPorts qcum_p2 = {{0, {{"0B", 3}, {"0C", 4}}},
                                              {1, {{"0B", 1}, {"0C", 2}}},
                                              {2, {{"0B", 7}, {"0C", 8}}},
                                              {3, {{"0B", 5}, {"0C", 6}}}};
  // Every platform except the two tested below gets this table, UNSUPPORTED included.
  static const QcuLinkChassisPorts other = {{0, {{"1C", 3}, {"1B", 4}}},
                                            {1, {{"0B", 1}, {"0C", 2}}},
                                            {2, {{"1C", 7}, {"1B", 8}}},
                                            {3, {{"0B", 5}, {"0C", 6}}}};
  return platform == qavo::Platform::QCUMP2 || platform == qavo::Platform::QCUMP2W ? qcum_p2 : other;
}

bool IsExternal(std::string_view link_id, std::uint32_t hw_id, qavo::Platform platform) {
  const QcuLinkChassisPorts& ports = GetQcuLinkPortToChassisEnumeration(platform);
  // at() finds a row because both tables hold rows 0 to 3. An unknown link becomes "?", which no
  // row lists, so the answer is false. On QCUMP2, id 5 reads row 1, where 0B and 0C are external.
  return ports.at(hw_id % 4).contains(QcuLinkIDString(link_id));
}

std::string QcuLinkPortHash(const qavo::AgentID& agent, std::uint32_t hw_id, std::string_view link_id) {
  return fmt::format("{}:{}:{}", agent, hw_id, link_id);
}

std::string QcuLinkPort::Hash() const { return QcuLinkPortHash(AgentID(), qcu_hw_id, link_id); }

Result<bool> QcuLinkPort::IsExternal() const {
  const QcuLinkChassisPorts& ports = GetQcuLinkPortToChassisEnumeration(Platform());
  const auto row = ports.find(qcu_hw_id);
  if (row == ports.end()) return Fail(Error(fmt::format("invalid hwid: {}", qcu_hw_id)));
  return row->second.contains(link_id);
}

std::string QcuLinkConnection::String() const {
  return fmt::format("{}:{}:{} -- {}:{}:{}", x.AgentID(), x.qcu_hw_id, x.link_id, y.link_id, y.qcu_hw_id, y.AgentID());
}

}  // namespace qavo::fabric
