/*
 * Replaces the process's fsync with one that fails as three shared atomics say, which a
 * FailingSyncs sets and its destructor disarms.
 */
#include "testing/sync_fault/sync_fault_testing.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace qavo::test {
namespace {

// The target whose flushes fail, or -1 while none does.
std::atomic<int> failing_target = -1;
std::atomic<int> failing_errno = EIO;
std::atomic<int> failed_calls = 0;

bool Fails(int fd) {
  const int target = failing_target.load();
  if (target < 0) return false;
  struct stat info{};
  if (::fstat(fd, &info) != 0) return false;
  // With kFolders a directory matches; with kFiles, anything else does.
  return S_ISDIR(info.st_mode) == (target == static_cast<int>(SyncTarget::kFolders));
}

}  // namespace

FailingSyncs::FailingSyncs(SyncTarget target, int error_number) {
  failed_calls = 0;
  failing_errno = error_number;
  // Armed last, so a thread that sees the target also sees its error number.
  failing_target = static_cast<int>(target);
}

FailingSyncs::~FailingSyncs() { failing_target = -1; }

int FailingSyncs::failed() const { return failed_calls.load(); }

}  // namespace qavo::test

extern "C" int fsync(int fd) {
  if (qavo::test::Fails(fd)) {
    ++qavo::test::failed_calls;
    errno = qavo::test::failing_errno.load();
    return -1;
  }
  // Calling fsync here would recurse.
  return static_cast<int>(::syscall(SYS_fsync, fd));
}
