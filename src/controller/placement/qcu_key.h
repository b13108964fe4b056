// A QCU of a cluster as placement compares them: the index of its QCU-link
// domain in the cluster and its position in that domain, as a partition
// definition names them. Two partitions of one cluster overlap when they
// share a key. The two numbers are packed into one, so that comparing QCUs
// makes no text.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>

#include "qavouser.pb.h"

namespace qavo {

using QcuKey = std::uint64_t;

constexpr QcuKey MakeQcuKey(std::uint32_t domain, std::uint32_t position) { return (QcuKey{domain} << 32) | position; }

inline QcuKey KeyOf(const yorngrpc::PartitionQcu& qcu) {
  return MakeQcuKey(qcu.qculink_domain_topology_id(), qcu.topology_id());
}

}  // namespace qavo
