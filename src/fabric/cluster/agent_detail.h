// AgentDetail is what asking one agent for its self-description gave: the
// reply (absent when the call failed) and the call's error (absent when it
// succeeded), with lookups of one QCU's identities in the reply.
//
// The QCUoF configuration of a partition asks these lookups, in the order
// zrda id, architecture id, QCU-id attribute, chip id, for every QCU.
//
// Thread-safety: a plain value over an immutable reply; concurrent reads
// are safe.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/error/error.h"

namespace yorngrpc {
class InfoReply;
}  // namespace yorngrpc

namespace qavo::fabric {

struct AgentDetail {
  std::shared_ptr<const yorngrpc::InfoReply> info;
  std::optional<Error> err;

  bool IsUp() const { return !err.has_value(); }
  // Empty when the agent answered; "Agent taking too long to respond" for a
  // call that ran out of time; "Connection failed" for an unreachable agent;
  // otherwise the error's own text.
  std::string LastError() const;
  // The reply; null when there is none.
  const yorngrpc::InfoReply* AgentInfo() const { return info.get(); }

  // Of the first QCU of the reply with hardware id `hw_id`: its zrda id,
  // architecture id, QCU-id attribute (a signed 32-bit decimal number, given
  // as unsigned) and silicon id. No such QCU fails with "unknown qcu: %d"
  // (zrda and architecture) or "unknown qcuIdAttr: %d" (the other two).
  Result<std::uint32_t> GetQcuZrdaID(std::uint32_t hw_id) const;
  Result<std::uint32_t> GetQcuArchID(std::uint32_t hw_id) const;
  Result<std::uint32_t> GetQcuQcuIDAttr(std::uint32_t hw_id) const;
  Result<std::string> GetQcuChipID(std::uint32_t hw_id) const;
};

}  // namespace qavo::fabric
