// Makes fsync fail on purpose, to test what the code does when what it
// wrote cannot be flushed to stable storage. Linked into a test binary, the
// library's fsync takes the place of the C library's; while no FailingSyncs
// exists, every call goes to the system unchanged.
//
// Thread-safety: one FailingSyncs at a time; fsync may be called from any
// thread meanwhile.
#pragma once

#include <cerrno>

namespace qavo::test {

// What the failing calls flush.
enum class SyncTarget { kFiles, kFolders };

class FailingSyncs {
 public:
  // From now on, fsync of a `target` fails with `error_number`.
  explicit FailingSyncs(SyncTarget target, int error_number = EIO);
  FailingSyncs(const FailingSyncs&) = delete;
  FailingSyncs& operator=(const FailingSyncs&) = delete;
  ~FailingSyncs();

  // The calls that failed so far.
  int failed() const;
};

}  // namespace qavo::test
