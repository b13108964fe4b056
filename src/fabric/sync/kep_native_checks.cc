/*
 * Guards the rack-native profiles with two independent checks, one on platform and one on shape,
 * each returning the first failure as an error. The shape check goes from single counts to the
 * relations between them, so later messages can take the earlier limits as met.
 */
#include "fabric/sync/kep_native_checks.h"

#include <fmt/format.h>

#include "fabric/sync/sync_configs.h"

namespace qavo::fabric::sync {
namespace {

// Zero needs the explicit lower bound, because 0 & (0 - 1) is also 0. For 8, 8 & 7 is 0 and it
// passes; for 6, 6 & 5 is 4 and it fails.
bool IsPowerOfTwoUpTo64(std::uint32_t count) { return count >= 1 && count <= 64 && (count & (count - 1)) == 0; }

}  // namespace

Result<void> CheckKepNativePlatform(const ExtendedPartition& partition, std::string_view profile) {
  const Platform platform = partition.GetPlatform();
  if (platform == Platform::QCUMP2 || platform == Platform::QCUMP2W) return {};
  return Fail(Error(fmt::format("unsupported platform [{}] for {} sync type", String(platform), profile)));
}

Result<void> ValidateKepNativeShape(const ExtendedPartition& partition) {
  const std::uint32_t qcus = partition.NumQcusPerSegment();
  const std::uint32_t replicas = partition.NumReplicasPerSegment();
  const std::uint32_t segments = partition.NumSegmentsInPartition();
  if (!IsPowerOfTwoUpTo64(qcus)) return Fail(Error(fmt::format("invalid segment size: {}", qcus)));
  if (!IsPowerOfTwoUpTo64(replicas)) return Fail(Error(fmt::format("invalid number of replicas size: {}", replicas)));
  if (qcus < replicas) {
    return Fail(Error(fmt::format("cannot have more replicas ({}) than QCUs ({})", replicas, qcus)));
  }
  if (partition.NumKxdsInPartition() < segments) {
    return Fail(
        Error(fmt::format("num KXDs [{}] less than num partition segments [{}]. A minimum of one KXD per "
                          "partition segment is required",
                          partition.NumKxdsInPartition(), segments)));
  }
  // Two segments of 2 QCUs fail here, while one segment of 2 passes, since it has no other segment
  // to join.
  if (segments >= 2 && qcus < kNumQcusPerQcum) {
    return Fail(Error(
        fmt::format("{} segments in partition. Cannot have multi-segment partitions with less than {} QCUs per segment",
                    segments, kNumQcusPerQcum)));
  }
  return {};
}

}  // namespace qavo::fabric::sync
