// The checks both rack-native sync profiles make before computing anything:
// the partition's platform must be qcum-p2 or qcum-p2.2, and its shape must
// give segments of 1 to 64 QCUs and replicas in powers of two, no more
// replicas than QCUs, at least one KXD per segment and, with several
// segments, at least one machine's worth of QCUs per segment.
//
// Thread-safety: pure functions.
#pragma once

#include <string_view>

#include "base/error/error.h"
#include "fabric/partition/extended_partition.h"

namespace qavo::fabric::sync {

// `profile` names the profile in the error ("KepNativeDefault").
Result<void> CheckKepNativePlatform(const ExtendedPartition& partition, std::string_view profile);

Result<void> ValidateKepNativeShape(const ExtendedPartition& partition);

}  // namespace qavo::fabric::sync
