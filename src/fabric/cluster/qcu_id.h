// QcuID is one accelerator of the fabric: the details of the agent that runs
// it, its hardware id on that agent (0..3 on a real machine) and the index
// of its QCU-link domain (in a cluster the domain's index, in a resolved
// partition the segment's index). Its text is "agent:hwid".
//
// A QcuID holds its agent details by value. What it shares with the
// agent's other copies is the details' reader/writer lock, through which
// AgentID and Platform read.
//
// Thread-safety: the accessors may be called from any thread;
// UpdateLinkDomainID needs the caller's own exclusion.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "model/agent_details.h"

namespace qavo::fabric {

// Index of a QCU-link domain in its cluster (or of a segment in its
// partition).
using QcuLinkDomainID = int;

class QcuID {
 public:
  QcuID(AgentDetails info, std::int64_t qcu, fabric::QcuLinkDomainID qld_id)
      : info_(std::move(info)), qcu_(qcu), qld_id_(qld_id) {}

  // A copy of the agent details.
  AgentDetails Info() const { return info_; }
  qavo::AgentID AgentID() const { return info_.ID(); }
  qavo::Platform Platform() const { return info_.Platform(); }
  fabric::QcuLinkDomainID QcuLinkDomainID() const { return qld_id_; }
  std::int64_t Qcu() const { return qcu_; }

  void UpdateLinkDomainID(fabric::QcuLinkDomainID qld_id) { qld_id_ = qld_id; }

  // "%s:%d": the agent id and the hardware id.
  std::string String() const;

 private:
  AgentDetails info_;
  std::int64_t qcu_;  // wide enough for every stored unsigned 32-bit id
  fabric::QcuLinkDomainID qld_id_;
};

}  // namespace qavo::fabric

template <>
struct fmt::formatter<qavo::fabric::QcuID> : fmt::formatter<std::string> {
  template <typename FormatContext>
  auto format(const qavo::fabric::QcuID& qcu, FormatContext& ctx) const {
    return fmt::formatter<std::string>::format(qcu.String(), ctx);
  }
};
