// The status of one QCU in an agent's QCU status reply: the first entry for
// its hardware id. A reply that leaves a QCU out is answered with null; the
// readiness check and the link statuses decide what that means.
//
// Thread-safety: pure function.
#pragma once

#include <cstdint>

#include "yorn.pb.h"

namespace qavo {

inline const yorngrpc::QCUStatus* FindQcuStatus(const yorngrpc::QCUStatusReply& reply, std::uint32_t hw_id) {
  for (const yorngrpc::QCUStatus& status : reply.qcus()) {
    if (status.qcu_hw_id() == hw_id) return &status;
  }
  return nullptr;
}

}  // namespace qavo
