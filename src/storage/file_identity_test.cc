/*
 * Checks the two decisions behind trusting an unchanged identity: the tick chosen for a file
 * system type, and whether a write could hide within that tick. Both run on fixed numbers, so no
 * real file is written and no test has to wait.
 */
#include "storage/file_identity.h"

#include <gtest/gtest.h>
#include <linux/magic.h>

#include <chrono>

namespace qavo {
namespace {

using std::chrono::milliseconds;

TEST(FileIdentityTest, TheTimestampTickFollowsTheFileSystem) {
  // Types outside the list of fine file systems; they must get the two-second tick, as must type
  // 0.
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
  // statfs fails on a missing folder, which must give the coarsest tick and not an error.
  EXPECT_EQ(TimestampGranularityOf("/no/such/folder"), kFileTimestampGranularity);
}

// The first two rows swap which time is later, so an answer based on one time alone would fail.
// The next two sit on either side of the limit: one nanosecond short of the tick is true, exactly
// one tick is false.
TEST(FileIdentityTest, AFileMayHaveChangedUnseenWithinOneTickOfItsLatestTime) {
  constexpr std::int64_t kSecond = 1'000'000'000;
  constexpr std::int64_t kTick = 50'000'000;  // a fine file system's
  // Times of a file system that keeps nanoseconds, and of one that keeps
  // whole seconds under the same type number: there a write made 0.9 s after
  // the one before leaves the same time.
  constexpr std::int64_t kFine = 3600 * kSecond + 123'456'789;
  // A multiple of a second, which raises the 50 ms tick to 2 s. In the mixed row the later time is
  // kFine, so the limit is about 3602.12 s and a look at 3601.9 s is still too early.
  constexpr std::int64_t kWhole = 3600 * kSecond;
  const struct {
    const char* name;
    FileIdentity identity;
    std::int64_t looked_at;
    bool may_have_changed;
  } cases[] = {
      {"modified last, looked at once written", {.modified_ns = kFine, .changed_ns = kFine - kTick}, kFine, true},
      {"changed last, looked at once written", {.modified_ns = kFine - kTick, .changed_ns = kFine}, kFine, true},
      {"looked at within the tick", {.modified_ns = kFine, .changed_ns = kFine}, kFine + kTick - 1, true},
      {"looked at one tick later", {.modified_ns = kFine, .changed_ns = kFine}, kFine + kTick, false},
      {"times after the look", {.modified_ns = kFine, .changed_ns = kFine}, kFine - 1, true},
      {"whole seconds, looked at 0.7 s into the second",
       {.modified_ns = kWhole, .changed_ns = kWhole},
       kWhole + 700'000'000,
       true},
      {"whole-second modification time, looked at 1.9 s later",
       {.modified_ns = kWhole, .changed_ns = kFine},
       kWhole + 1'900'000'000,
       true},
      {"whole seconds, looked at two seconds later",
       {.modified_ns = kWhole, .changed_ns = kWhole},
       kWhole + 2 * kSecond,
       false},
  };
  for (const auto& c : cases) {
    // The 50 ms passed here must equal kTick, from which the rows derive their look times.
    EXPECT_EQ(MayHaveChangedUnseen(c.identity, c.looked_at, milliseconds(50)), c.may_have_changed) << c.name;
  }
  // A file system of coarse times keeps its own tick.
  EXPECT_TRUE(
      MayHaveChangedUnseen({.modified_ns = kFine, .changed_ns = kFine}, kFine + kTick, kFileTimestampGranularity));
}

}  // namespace
}  // namespace qavo
