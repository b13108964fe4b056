/*
 * Keeps one reply or failure per machine and judges QCUs from what it has kept. Ask fills the map
 * for machines not yet in it; Find and InErrorState then look a QCU up by machine and hw_id
 * without a further query. Ask must have succeeded for a machine before Find is given its QCUs,
 * since Find takes the entry as present.
 */
#include "controller/placement/attribute_tables.h"

#include <optional>
#include <unordered_set>
#include <utility>

#include "base/async/started_map.h"
#include "controller/thread_safe_async_controller_options.h"

namespace qavo {

std::vector<MachineQcu> MachineQcusOf(const fabric::Partition& partition) {
  std::vector<MachineQcu> qcus;
  for (const fabric::QcuLinkSegment& segment : partition.qcu_link_segments) {
    for (const fabric::QcuID& qcu : segment.qcus)
      qcus.push_back({qcu.AgentID(), static_cast<std::uint32_t>(qcu.Qcu())});
  }
  return qcus;
}

Result<AgentIDs> AttributeTables::Ask(const Context& ctx, const AgentIDs& agents) {
  AgentIDs asked;
  std::unordered_set<AgentID> listed;
  for (const AgentID& agent : agents) {
    // The set drops repeats within one call, as a caller may pass one entry per QCU: A, A, B with
    // B already kept gives a single query, to A.
    if (!tables_.contains(agent) && listed.insert(agent).second) asked.push_back(agent);
  }
  if (asked.empty()) return asked;
  const Context deadline = ctx.WithTimeout(kDefaultAsyncContextTimeout);
  std::vector<Result<yorngrpc::QcuAttributesReply>> replies = StartedMap<yorngrpc::QcuAttributesReply>(
      asked, [&](const AgentID& agent, Completion<yorngrpc::QcuAttributesReply> done) {
        yorn_.StartGetAgentQCUAttributes(deadline, agent, {}, std::move(done));
      });
  // The end is read from ctx, not from deadline, so a machine that merely outran the added timeout
  // has its failure kept and is not asked again.
  deadline.Cancel();
  // A query the walk's end cut short says nothing of its machine.
  if (const std::optional<Error> ended = ctx.Err()) return Fail(*ended);
  for (std::size_t i = 0; i < asked.size(); ++i) tables_.emplace(asked[i], std::move(replies[i]));
  return asked;
}

AttributeFindings AttributeTables::Find(std::span<const MachineQcu> qcus) const {
  AttributeFindings findings;
  for (const MachineQcu& qcu : qcus) {
    const Result<yorngrpc::QcuAttributesReply>& table = tables_.at(qcu.agent);
    if (!table) {
      // The first failure in the order of the QCUs is the one reported; QCUs of other machines are
      // still read.
      if (!findings.failure) findings.failure = table.error();
      continue;
    }
    const auto attributes = table->qcu_attributes().find(qcu.hw_id);
    // A QCU its machine does not list has no table to judge.
    if (attributes != table->qcu_attributes().end()) findings.Read(attributes->second.attributes());
  }
  return findings;
}

bool AttributeTables::InErrorState(const MachineQcu& qcu) const {
  const auto table = tables_.find(qcu.agent);
  // Unlike in Find, a machine that was not asked, or whose query failed, is no error here: its QCU
  // counts as not in an error state.
  if (table == tables_.end() || !table->second) return false;
  const auto attributes = table->second->qcu_attributes().find(qcu.hw_id);
  if (attributes == table->second->qcu_attributes().end()) return false;
  AttributeFindings findings;
  findings.Read(attributes->second.attributes());
  return findings.error_state.has_value();
}

}  // namespace qavo
