/*
 * Tests the CPU count at three levels: the arithmetic on plain numbers, the quota search on
 * made-up cgroup texts with real quota files in a temporary folder, and the real system calls from
 * a thread pinned to one CPU. The first two do not depend on the host's CPUs or its own quota.
 */
#include "base/os/usable_cpus.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/process/file_testing.h"
#include "testing/process/one_cpu_thread_testing.h"
#include "testing/process/temp_folder_testing.h"

namespace qavo {
namespace {

// A quota of 7.01 rounds up to 8 and so equals the mask, while 16.0 exceeds a mask of 2 and
// changes nothing. A mask of 0 still gives one CPU.
TEST(UsableCpusTest, TheCountIsTheMaskOrTheQuotaRoundedUpWhereSmallerAndAtLeastOne) {
  const struct {
    std::size_t affinity;
    std::optional<double> quota;
    std::size_t usable;
  } cases[] = {
      {8, std::nullopt, 8}, {8, 2.0, 2}, {8, 1.5, 2}, {8, 7.01, 8},         {8, 0.5, 1},
      {2, 16.0, 2},         {1, 4.0, 1}, {0, 4.0, 1}, {0, std::nullopt, 1}, {4096, 3.0, 3},
  };
  for (const auto& c : cases) {
    // A quota of -1 in the trace stands for none.
    SCOPED_TRACE(testing::Message() << c.affinity << " CPUs, quota " << c.quota.value_or(-1));
    EXPECT_EQ(UsableCpuCount(c.affinity, c.quota), c.usable);
  }
}

// The mountinfo lines below mount the hierarchies under "@", the case's
// folder; the quota files are written there.
TEST(UsableCpusTest, TheQuotaIsTheSmallestOverTheProcesssCgroupAndItsAncestorsAsMounted) {
  // This line has exactly the ten fields the parser requires, with no optional field before the
  // "-".
  constexpr char kV2Mount[] = "41 31 0:38 / @/unified rw,relatime - cgroup2 cgroup2 rw";
  // The optional "shared:9" moves the "-" one place on, so the parser has to search for it. The
  // last field, not the mount point's name, marks this as the cpu hierarchy.
  constexpr char kV1Mount[] = "32 31 0:29 / @/cpu,cpuacct rw,relatime shared:9 - cgroup cgroup rw,cpu,cpuacct";
  struct Case {
    const char* name;
    std::vector<std::string> mountinfo;
    const char* self_cgroup;
    std::vector<std::pair<std::string, std::string>> files;  // path under "@", content
    std::optional<double> quota;
  };
  // With quotas 1.5 on /a and 2.5 on /a/b, the smaller one, 1.5, wins although it is the
  // ancestor's. For /docker/c10 under a mount of /docker/c1, the text left after the prefix is
  // "0"; it does not start with a slash, so the mount is skipped. The "/../other" case has a
  // readable quota of 1 at the mount point, which must be dropped once ".." is met. Folders
  // without a quota file, such as unified/a in the first case, count as setting no quota.
  const Case cases[] = {
      {"v2, none set", {kV2Mount}, "0::/a/b\n", {{"unified/a/b/cpu.max", "max 100000\n"}}, std::nullopt},
      {"v2, its own",
       {kV2Mount},
       "0::/a/b\n",
       {{"unified/a/cpu.max", "max 100000\n"}, {"unified/a/b/cpu.max", "250000 100000\n"}},
       2.5},
      {"v2, an ancestor's smaller",
       {kV2Mount},
       "0::/a/b\n",
       {{"unified/a/cpu.max", "150000 100000\n"}, {"unified/a/b/cpu.max", "250000 100000\n"}},
       1.5},
      {"v2, a cgroup namespace's root", {kV2Mount}, "0::/\n", {{"unified/cpu.max", "200000 100000\n"}}, 2.0},
      {"v1, -1 is none",
       {kV1Mount},
       "9:pids:/a\n4:cpu,cpuacct:/a\n",
       {{"cpu,cpuacct/a/cpu.cfs_quota_us", "-1\n"}, {"cpu,cpuacct/a/cpu.cfs_period_us", "100000\n"}},
       std::nullopt},
      {"v1, its own",
       {kV1Mount},
       "9:pids:/a\n4:cpu,cpuacct:/a\n",
       {{"cpu,cpuacct/a/cpu.cfs_quota_us", "50000\n"}, {"cpu,cpuacct/a/cpu.cfs_period_us", "100000\n"}},
       0.5},
      {"v1 mounted at the container's own cgroup",
       {"32 31 0:29 /docker/c1 @/cpu rw - cgroup cgroup rw,cpuacct,cpu"},
       "4:cpuacct,cpu:/docker/c1\n",
       {{"cpu/cpu.cfs_quota_us", "300000\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}},
       3.0},
      {"v1 beside a v2 hierarchy without the cpu controller",
       {kV2Mount, kV1Mount},
       "4:cpu,cpuacct:/\n0::/a\n",
       {{"cpu,cpuacct/cpu.cfs_quota_us", "400000\n"}, {"cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
       4.0},
      {"not the cpuset controller's files",
       {"34 31 0:31 / @/cpuset rw - cgroup cgroup rw,cpuset"},
       "3:cpuset:/\n",
       {{"cpuset/cpu.cfs_quota_us", "100000\n"}, {"cpuset/cpu.cfs_period_us", "100000\n"}},
       std::nullopt},
      {"a mount point with a blank",
       {"41 31 0:38 / @/cgroup\\040two rw - cgroup2 cgroup2 rw"},
       "0::/a\n",
       {{"cgroup two/a/cpu.max", "100000 100000\n"}},
       1.0},
      {"a cgroup outside the mount's root",
       {"32 31 0:29 /docker/c1 @/cpu rw - cgroup cgroup rw,cpu"},
       "4:cpu:/docker/c10\n",
       {{"cpu/cpu.cfs_quota_us", "100000\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}},
       std::nullopt},
      {"a cgroup outside the process's cgroup namespace",
       {kV2Mount},
       "0::/../other\n",
       {{"unified/cpu.max", "100000 100000\n"}},
       std::nullopt},
      {"an unreadable quota", {kV2Mount}, "0::/a\n", {{"unified/a/cpu.max", "lots 100000\n"}}, std::nullopt},
  };
  const test::TempFolder temp;
  int folder = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder for each case keeps one case's quota files from being found by the next.
    const std::filesystem::path root = temp.path() / std::to_string(++folder);
    std::string mountinfo;
    // Taken by value because the placeholder is replaced in the copy; each line needs an "@", or
    // replace throws.
    for (std::string line : c.mountinfo) {
      line.replace(line.find('@'), 1, root.string());
      mountinfo += line + "\n";
    }
    for (const auto& [path, content] : c.files) {
      std::filesystem::create_directories((root / path).parent_path());
      test::WriteFile(root / path, content);
    }
    // Exact comparison of doubles works here because the expected quotients, such as 2.5 and 0.5,
    // have exact binary forms.
    EXPECT_EQ(CgroupCpuQuota(c.self_cgroup, mountinfo), c.quota);
  }
}

// The pinned thread reads its own mask: one CPU, so one usable, whatever
// the host and its quota.
TEST(UsableCpusTest, AThreadPinnedToOneCpuCountsOne) {
  // Shows first that the mask can be read at all; an unreadable one counts as 0 and stops the test
  // here.
  ASSERT_GE(AffinityCpuCount().value_or(0), 1u);
  // Neither starting value, none or 0, equals the expected 1, so the checks below fail if the
  // callback does not run.
  std::optional<std::size_t> pinned;
  std::size_t usable = 0;
  ASSERT_TRUE(test::RunOnOneCpu([&] {
    pinned = AffinityCpuCount();
    usable = UsableCpus();
  }));
  EXPECT_EQ(pinned, 1u);
  // Holds under any quota: one can only lower the count, and the count stops at one.
  EXPECT_EQ(usable, 1u);
}

}  // namespace
}  // namespace qavo
