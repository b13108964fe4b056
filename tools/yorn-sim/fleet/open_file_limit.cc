/*
 * Lifts this process's soft limit on open files to its hard limit and reports a failed system call
 * with its errno text.
 */
#include "yorn-sim/fleet/open_file_limit.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace qavo::yornsim {

Result<void> RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return Fail(Error(fmt::format("cannot read the open file limit: {}", std::strerror(errno))));
  }
  if (limit.rlim_cur == limit.rlim_max) return {};
  // A process may raise its soft limit as far as the hard one without special privileges.
  limit.rlim_cur = limit.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return Fail(Error(fmt::format("cannot raise the open file limit: {}", std::strerror(errno))));
  }
  return {};
}

}  // namespace qavo::yornsim
