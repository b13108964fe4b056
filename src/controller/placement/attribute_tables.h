// AttributeTables holds, for one candidate search, the attribute table of
// each machine that a candidate needed: a machine is asked once for the
// attributes of all its QCUs, when the first candidate that takes one of
// them reaches the attribute check, and its answer, or the failure of
// asking, serves every later candidate. A machine that no candidate
// reaches is never asked. A QCU therefore shows for the whole search as it
// was when its machine was first asked.
//
// The machines of one candidate that were not asked yet are asked all at
// once, under the context of the walk that needs them (the call's, joined
// with the server's stop; a relocation's is the stop alone) with a deadline
// of kDefaultAsyncContextTimeout on top: a caller who leaves, a call's
// deadline and the stop end them at once. Answers cut short that way are
// not kept: the walk that asked ends with its context's error.
//
// Thread-safety: used by one search at a time; the fabric core must
// outlive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "base/async/context.h"
#include "base/error/error.h"
#include "controller/placement/attribute_findings.h"
#include "fabric/partition/partition.h"
#include "model/agent_id.h"
#include "yorn.pb.h"
#include "yorn/yorn.h"

namespace qavo {

// A QCU as its machine's table names it.
struct MachineQcu {
  AgentID agent;
  std::uint32_t hw_id = 0;
};

// The QCUs of a partition, segment after segment, in each in its order.
std::vector<MachineQcu> MachineQcusOf(const fabric::Partition& partition);

class AttributeTables {
 public:
  explicit AttributeTables(Yorn& yorn) : yorn_(yorn) {}

  // Asks each of `agents` that was not asked before, all at once, under
  // `ctx`, and returns those it asked; or `ctx`'s error, keeping nothing,
  // when it ended meanwhile.
  Result<AgentIDs> Ask(const Context& ctx, const AgentIDs& agents);
  bool Asked(const AgentID& agent) const { return tables_.contains(agent); }

  // What the tables of the asked machines say of `qcus`, in their order.
  AttributeFindings Find(std::span<const MachineQcu> qcus) const;
  // Whether the asked machine's table shows `qcu` in an error state.
  bool InErrorState(const MachineQcu& qcu) const;

  // How many machines were asked.
  std::size_t asked() const { return tables_.size(); }

 private:
  Yorn& yorn_;
  std::unordered_map<AgentID, Result<yorngrpc::QcuAttributesReply>> tables_;
};

}  // namespace qavo
