#include "storage/file_identity.h"

#include <gtest/gtest.h>
#include <linux/magic.h>

#include <chrono>

namespace qavo {
namespace {

using std::chrono::milliseconds;

TEST(FileIdentityTest, TheTimestampTickFollowsTheFileSystem) {
  constexpr std::int64_t kMsdosMagic = 0x4d44;
  constexpr std::int64_t kNfsMagic = 0x6969;
  const struct {
    const char* file_system;
    std::int64_t type;
    std::chrono::nanoseconds tick;
  } cases[] = {
      {"ext4", EXT4_SUPER_MAGIC, kFineFileTimestampGranularity},
      {"XFS", XFS_SUPER_MAGIC, kFineFileTimestampGranularity},
      {"Btrfs", BTRFS_SUPER_MAGIC, kFineFileTimestampGranularity},
      {"tmpfs", TMPFS_MAGIC, kFineFileTimestampGranularity},
      {"overlay", OVERLAYFS_SUPER_MAGIC, kFineFileTimestampGranularity},
      {"FAT", kMsdosMagic, kFileTimestampGranularity},
      {"NFS", kNfsMagic, kFileTimestampGranularity},
      {"unknown", 0, kFileTimestampGranularity},
  };
  for (const auto& c : cases) EXPECT_EQ(TimestampGranularityOfType(c.type), c.tick) << c.file_system;
  EXPECT_EQ(TimestampGranularityOf("/no/such/folder"), kFileTimestampGranularity);
}

TEST(FileIdentityTest, AFileMayHaveChangedUnseenWithinOneTickOfItsLatestTime) {
  const std::int64_t written = std::chrono::nanoseconds(std::chrono::hours(1)).count();
  const std::int64_t tick = std::chrono::nanoseconds(milliseconds(50)).count();
  const FileIdentity modified_last{.modified_ns = written, .changed_ns = written - tick};
  const FileIdentity changed_last{.modified_ns = written - tick, .changed_ns = written};
  for (const FileIdentity& identity : {modified_last, changed_last}) {
    EXPECT_TRUE(MayHaveChangedUnseen(identity, written, milliseconds(50)));
    EXPECT_TRUE(MayHaveChangedUnseen(identity, written + tick - 1, milliseconds(50)));
    EXPECT_FALSE(MayHaveChangedUnseen(identity, written + tick, milliseconds(50)));
    EXPECT_TRUE(MayHaveChangedUnseen(identity, written + tick, kFileTimestampGranularity));
  }
}

}  // namespace
}  // namespace qavo
