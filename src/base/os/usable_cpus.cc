#include "base/os/usable_cpus.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error/error.h"
#include "base/os/read_file.h"

namespace qavo {
namespace {

// The largest host the affinity mask is read for; the kernel's own limit is
// far below it.
constexpr std::size_t kMostCpus = std::size_t{1} << 22;

// The parts of `text` between the `separator`s, empty ones included.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (const auto part : std::views::split(text, separator)) parts.emplace_back(part.begin(), part.end());
  return parts;
}

bool Contains(const std::vector<std::string_view>& parts, std::string_view wanted) {
  return std::ranges::find(parts, wanted) != parts.end();
}

// A path of mountinfo, its octal escapes ("\040" for a blank) undone.
std::string Unescaped(std::string_view field) {
  std::string path;
  for (std::size_t i = 0; i < field.size(); ++i) {
    const std::string_view digits = field.substr(i + 1, 3);
    const bool octal = field[i] == '\\' && digits.size() == 3 &&
                       std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '7'; });
    if (!octal) {
      path.push_back(field[i]);
      continue;
    }
    path.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
    i += 3;
  }
  return path;
}

std::optional<long long> Number(std::string_view text) {
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The first line of the file at `path`; none when it cannot be read.
std::optional<std::string> FirstLine(const std::filesystem::path& path) {
  Result<std::string> content = ReadFile(path.string());
  if (!content) return std::nullopt;
  return content->substr(0, content->find('\n'));
}

// `quota` of CPU time in each `period`, in CPUs; none for a quota that is
// not a positive number (v1's -1 among them).
std::optional<double> QuotaCpus(std::string_view quota, std::string_view period) {
  const std::optional<long long> q = Number(quota);
  const std::optional<long long> p = Number(period);
  if (!q || !p || *q <= 0 || *p <= 0) return std::nullopt;
  return static_cast<double>(*q) / static_cast<double>(*p);
}

enum class CgroupVersion { kV1, kV2 };

// The quota that the cgroup of the folder `cgroup` sets itself.
std::optional<double> QuotaOf(CgroupVersion version, const std::filesystem::path& cgroup) {
  if (version == CgroupVersion::kV2) {
    const std::optional<std::string> max = FirstLine(cgroup / "cpu.max");
    if (!max) return std::nullopt;
    const std::vector<std::string_view> fields = Split(*max, ' ');
    if (fields.size() != 2) return std::nullopt;
    return QuotaCpus(fields[0], fields[1]);
  }
  const std::optional<std::string> quota = FirstLine(cgroup / "cpu.cfs_quota_us");
  const std::optional<std::string> period = FirstLine(cgroup / "cpu.cfs_period_us");
  if (!quota || !period) return std::nullopt;
  return QuotaCpus(*quota, *period);
}

std::optional<double> Smaller(std::optional<double> a, std::optional<double> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

// A hierarchy's mount: the hierarchy's path at its mount point.
struct CgroupMount {
  std::string root;
  std::filesystem::path point;
};

// The mounts of the hierarchies of `version` in `mountinfo`; for v1, of
// the hierarchies that hold the cpu controller.
std::vector<CgroupMount> MountsOf(CgroupVersion version, std::string_view mountinfo) {
  std::vector<CgroupMount> mounts;
  for (const std::string_view line : Split(mountinfo, '\n')) {
    // ID, parent ID, device, root, mount point, options, optional fields,
    // "-", file system type, source, super options.
    const std::vector<std::string_view> fields = Split(line, ' ');
    if (fields.size() < 10) continue;
    const auto separator = std::find(fields.begin() + 6, fields.end(), "-");
    if (std::distance(separator, fields.end()) < 4) continue;
    const std::string_view type = separator[1];
    const bool wanted = version == CgroupVersion::kV2 ? type == "cgroup2"
                                                      : type == "cgroup" && Contains(Split(separator[3], ','), "cpu");
    if (wanted) mounts.push_back({Unescaped(fields[3]), Unescaped(fields[4])});
  }
  return mounts;
}

// The smallest quota of the cgroup at `path` of a hierarchy and of its
// ancestors that `mount` shows.
std::optional<double> QuotaOnTheWayUp(CgroupVersion version, std::string_view path, const CgroupMount& mount) {
  std::string_view below = path;
  if (mount.root != "/") {
    if (!below.starts_with(mount.root)) return std::nullopt;
    below.remove_prefix(mount.root.size());
    if (!below.empty() && !below.starts_with('/')) return std::nullopt;
  }
  std::filesystem::path cgroup = mount.point;
  std::optional<double> smallest = QuotaOf(version, cgroup);
  for (const std::string_view name : Split(below, '/')) {
    if (name.empty()) continue;
    // A cgroup outside the process's cgroup namespace: not in the mount.
    if (name == "..") return std::nullopt;
    cgroup /= name;
    smallest = Smaller(smallest, QuotaOf(version, cgroup));
  }
  return smallest;
}

}  // namespace

std::size_t UsableCpuCount(std::size_t affinity_cpus, std::optional<double> quota_cpus) {
  std::size_t cpus = affinity_cpus;
  if (quota_cpus && *quota_cpus < static_cast<double>(cpus)) cpus = static_cast<std::size_t>(std::ceil(*quota_cpus));
  return std::max<std::size_t>(cpus, 1);
}

std::optional<std::size_t> AffinityCpuCount() {
  // The mask the kernel keeps may be larger than a cpu_set_t: a smaller
  // buffer fails with EINVAL, and a larger one is tried.
  for (std::size_t cpus = CPU_SETSIZE; cpus <= kMostCpus; cpus *= 2) {
    const std::unique_ptr<cpu_set_t, void (*)(cpu_set_t*)> mask(CPU_ALLOC(cpus), [](cpu_set_t* set) { CPU_FREE(set); });
    if (mask == nullptr) return std::nullopt;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, mask.get());
    if (::sched_getaffinity(0, size, mask.get()) == 0) return static_cast<std::size_t>(CPU_COUNT_S(size, mask.get()));
    if (errno != EINVAL) return std::nullopt;
  }
  return std::nullopt;
}

std::optional<double> CgroupCpuQuota(std::string_view self_cgroup, std::string_view mountinfo) {
  std::optional<double> smallest;
  for (const std::string_view line : Split(self_cgroup, '\n')) {
    // Hierarchy ID, controllers, path; v2's hierarchy has ID 0 and no
    // controllers listed.
    const std::vector<std::string_view> fields = Split(line, ':');
    if (fields.size() < 3) continue;
    const std::string_view path = line.substr(fields[0].size() + fields[1].size() + 2);
    CgroupVersion version = CgroupVersion::kV1;
    if (fields[0] == "0" && fields[1].empty()) {
      version = CgroupVersion::kV2;
    } else if (!Contains(Split(fields[1], ','), "cpu")) {
      continue;
    }
    for (const CgroupMount& mount : MountsOf(version, mountinfo)) {
      smallest = Smaller(smallest, QuotaOnTheWayUp(version, path, mount));
    }
  }
  return smallest;
}

std::size_t UsableCpus() {
  const std::size_t cpus = AffinityCpuCount().value_or(std::thread::hardware_concurrency());
  const Result<std::string> self_cgroup = ReadFile("/proc/self/cgroup");
  const Result<std::string> mountinfo = ReadFile("/proc/self/mountinfo");
  if (!self_cgroup || !mountinfo) return UsableCpuCount(cpus, std::nullopt);
  return UsableCpuCount(cpus, CgroupCpuQuota(*self_cgroup, *mountinfo));
}

}  // namespace qavo
