// ExtendedPartition derives the counts of a partition that the sync
// profiles need from its shape: S segments of K KXDs, each KXD of R
// replicas, each replica of Q QCUs. The shape is read once, when the
// ExtendedPartition is made. Products are unsigned 32-bit, as the shape's
// counts are.
//
// Thread-safety: an immutable value.
#pragma once

#include <cstdint>

#include "fabric/partition/partition_shape.h"
#include "model/platform.h"

namespace qavo::fabric::sync {

class ExtendedPartition {
 public:
  explicit ExtendedPartition(const PartitionShape& shape);

  std::uint32_t NumSegmentsInPartition() const { return segments_; }
  std::uint32_t NumKxdsPerSegment() const { return kxds_; }
  std::uint32_t NumKxdsInPartition() const { return kxds_ * segments_; }
  std::uint32_t NumReplicasPerKxd() const { return replicas_; }
  std::uint32_t NumReplicasPerSegment() const { return replicas_ * kxds_; }
  std::uint32_t NumReplicasInPartition() const { return replicas_ * kxds_ * segments_; }
  std::uint32_t NumQcusPerReplica() const { return qcus_; }
  std::uint32_t NumQcusPerKxd() const { return qcus_ * replicas_; }
  std::uint32_t NumQcusPerSegment() const { return qcus_ * replicas_ * kxds_; }
  std::uint32_t NumQcusInPartition() const { return qcus_ * replicas_ * kxds_ * segments_; }
  qavo::Platform GetPlatform() const { return platform_; }

 private:
  std::uint32_t segments_;
  std::uint32_t kxds_;      // per segment
  std::uint32_t replicas_;  // per KXD
  std::uint32_t qcus_;      // per replica
  qavo::Platform platform_;
};

}  // namespace qavo::fabric::sync
