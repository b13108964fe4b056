// PartitionShape is what the sync profiles see of a partition: how many
// segments, KXDs per segment, replicas per KXD and QCUs per replica it has,
// and its platform. The fabric Partition implements it.
//
// Thread-safety: implementations are read-only views.
#pragma once

#include <cstdint>

#include "model/platform.h"

namespace qavo::fabric {

class PartitionShape {
 public:
  virtual ~PartitionShape() = default;

  virtual std::uint32_t GetNumKxdsPerSegment() const = 0;
  virtual std::uint32_t GetNumQcusPerReplica() const = 0;
  virtual std::uint32_t GetNumReplicasPerKxd() const = 0;
  virtual std::uint32_t GetNumSegments() const = 0;
  virtual qavo::Platform GetPlatform() const = 0;

 protected:
  PartitionShape() = default;
  PartitionShape(const PartitionShape&) = default;
  PartitionShape& operator=(const PartitionShape&) = default;
};

}  // namespace qavo::fabric
