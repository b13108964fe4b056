// FileIdentity is what a look at a file tells about its content without
// reading it: the device and inode that hold it, its size, and its
// modification and change times to the nanosecond. Two looks that find the
// same identity have found the same content, unless the file was written
// again within one tick of the file system's clock: such a write leaves
// both times as they were. MayHaveChangedUnseen says when that can be, given
// the tick of the file system that holds the file (TimestampGranularityOf).
//
// A file system's type does not always tell its tick: an ext4 made with
// small inodes keeps whole seconds under the same type number as one that
// keeps nanoseconds, and so does ext2 and ext3. So the file's own times
// have the last word: a time with no nanoseconds is taken for one that
// keeps whole seconds.
//
// FileLook is how a reader looks at a file: the clock of file times and
// the identity of a path, the system's own unless a test stands in for a
// file system whose times it sets.
//
// Thread-safety: a plain value and pure functions; a FileLook's functions
// may be called from any thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace qavo {

// The coarsest timestamp tick of the file systems a state file may sit on:
// FAT's two seconds. It is assumed of every file system not known to be
// finer.
inline constexpr std::chrono::nanoseconds kFileTimestampGranularity = std::chrono::seconds(2);

// The tick assumed of the file systems that keep times to the nanosecond
// (ext4, XFS, Btrfs, tmpfs and the like). Their times come from the
// kernel's coarse clock, which moves once per kernel tick, 10 ms at the
// slowest; the margin covers a tick that comes late.
inline constexpr std::chrono::nanoseconds kFineFileTimestampGranularity = std::chrono::milliseconds(50);

// The timestamp tick of the file system whose type number (statfs's
// f_type) is `type`.
std::chrono::nanoseconds TimestampGranularityOfType(std::int64_t type);

// The timestamp tick of the file system that holds `folder`; the coarsest
// when it cannot be told.
std::chrono::nanoseconds TimestampGranularityOf(const std::string& folder);

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;

  bool operator==(const FileIdentity&) const = default;

  // The identity of the file at `path` now; none when it cannot be looked
  // at (the read that follows says why).
  static std::optional<FileIdentity> Of(const std::string& path);
};

// The system's real-time clock in nanoseconds, the clock of file times.
std::int64_t FileClockNow();

// Whether the file could have been written after a look at `looked_at_ns`
// that found `identity`, with no change to the identity: its times lie
// within one tick of that look, or after it. The tick is `granularity`, the
// file system's, or the coarsest when a time of the file is a whole second.
bool MayHaveChangedUnseen(const FileIdentity& identity, std::int64_t looked_at_ns,
                          std::chrono::nanoseconds granularity);

struct FileLook {
  std::function<std::int64_t()> now = FileClockNow;
  std::function<std::optional<FileIdentity>(const std::string& path)> identity_of = FileIdentity::Of;
};

}  // namespace qavo
