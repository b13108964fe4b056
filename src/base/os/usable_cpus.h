// The CPUs a process may use: those its affinity mask lets it run on, or
// fewer where its cgroups grant it less CPU time than that. A quota of 1.5
// CPUs lets the process run on two CPUs part of the time, so it counts as
// two. A pool of CPU work sized from it fits what the process is given (a
// container's share, a pinning to some CPUs), not the host.
//
// The affinity mask is a thread's, not the process's: what is read is the
// calling thread's mask, which each thread takes from the thread that
// starts it. It is the process's where no thread of the process changed
// its own (taskset pins the whole process from its start); a thread
// pinned apart counts its own CPUs.
//
// The count is read when asked, so a program reads it once, at start, where
// it sizes its pools; a later change of the mask or the quota is not
// followed.
//
// Thread-safety: pure functions, apart from the system call and the files
// they read; any thread may call them.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace qavo {

// How many CPUs a process may use with `affinity_cpus` CPUs in its affinity
// mask and `quota_cpus`, the CPU time its cgroups grant, in CPUs (positive;
// none: unlimited): the quota rounded up where it is the smaller; at least
// one.
std::size_t UsableCpuCount(std::size_t affinity_cpus, std::optional<double> quota_cpus);

// The number of CPUs in the calling thread's affinity mask, on a host of
// any size; none when the mask cannot be read.
std::optional<std::size_t> AffinityCpuCount();

// The CPU time, in CPUs, that the process's cgroups grant: the smallest
// quota set on the way from its own cgroup up to the root of each hierarchy
// as it is mounted. cgroup v2 sets it in cpu.max ("max" for none), v1 in
// cpu.cfs_quota_us (-1 for none) over cpu.cfs_period_us. `self_cgroup` and
// `mountinfo` are the texts of /proc/self/cgroup and /proc/self/mountinfo;
// the quota files are read under the mount points that the latter names.
// None when no quota is set or none can be read.
std::optional<double> CgroupCpuQuota(std::string_view self_cgroup, std::string_view mountinfo);

// UsableCpuCount read now, of the calling thread's affinity mask (the
// host's CPU count where the mask cannot be read) and its process's
// cgroups' quota.
std::size_t UsableCpus();

}  // namespace qavo
