/*
 * Reads a file's identity and the clock with system calls, and works out from them whether a later
 * write could have left that identity unchanged. Times are held as nanoseconds since the epoch in
 * 64 bits, so they compare directly with FileClockNow(). Where the file system is unknown or
 * cannot be queried, the coarsest tick is used, which errs towards reporting a possible change.
 */
#include "storage/file_identity.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <algorithm>
#include <ctime>

namespace qavo {
namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;

std::int64_t Nanoseconds(const timespec& time) {
  // Widened before multiplying, so the product is computed in 64 bits whatever the width of
  // time_t.
  return std::int64_t{time.tv_sec} * kNanosecondsPerSecond + time.tv_nsec;
}

}  // namespace

std::optional<FileIdentity> FileIdentity::Of(const std::string& path) {
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{.device = info.st_dev,
                      .inode = info.st_ino,
                      .size = info.st_size,
                      .modified_ns = Nanoseconds(info.st_mtim),
                      .changed_ns = Nanoseconds(info.st_ctim)};
}

std::int64_t FileClockNow() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return Nanoseconds(now);
}

std::chrono::nanoseconds TimestampGranularityOfType(std::int64_t type) {
  switch (type) {
    case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4 alike
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
      return kFineFileTimestampGranularity;
    default:
      return kFileTimestampGranularity;
  }
}

std::chrono::nanoseconds TimestampGranularityOf(const std::string& folder) {
  struct statfs info{};
  if (::statfs(folder.c_str(), &info) != 0) return kFileTimestampGranularity;
  return TimestampGranularityOfType(static_cast<std::int64_t>(info.f_type));
}

bool MayHaveChangedUnseen(const FileIdentity& identity, std::int64_t looked_at_ns,
                          std::chrono::nanoseconds granularity) {
  // One whole-second time is enough. With both times at 3600 s and a look at 3601.9 s, a 50 ms
  // tick would answer false; raised to 2 s, 3602 > 3601.9 answers true.
  const bool whole_seconds =
      identity.modified_ns % kNanosecondsPerSecond == 0 || identity.changed_ns % kNanosecondsPerSecond == 0;
  const std::chrono::nanoseconds tick = whole_seconds ? std::max(granularity, kFileTimestampGranularity) : granularity;
  const std::int64_t latest = std::max(identity.modified_ns, identity.changed_ns);
  // Strict, so a look exactly one tick after the latest time counts as settled.
  return latest + tick.count() > looked_at_ns;
}

}  // namespace qavo
