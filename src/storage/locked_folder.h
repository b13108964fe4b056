// LockedFolder is a folder held open with an advisory lock on it (flock),
// from Open until the object goes. It keeps the changes of the state file
// in one process from interleaving with those of another: a second server
// on the same file, or a migration run against a live one. Each Open holds
// its own open description of the folder, so two LockedFolders exclude
// each other in one process as well as across processes. The lock makes no
// file of its own, and a process that dies releases it.
//
// The lock is advisory: it binds only those who take it, and reading needs
// none (a file replaced by a rename is read whole, old or new).
//
// Thread-safety: owned by one thread at a time.
#pragma once

#include <string>

#include "base/error/error.h"
#include "base/os/folder.h"

namespace qavo {

class LockedFolder {
 public:
  // Opens the folder at `path` and waits until it holds the lock. Fails
  // with "open <path>: <reason>" or "lock <path>: <reason>".
  static Result<LockedFolder> Open(std::string path);

  LockedFolder(LockedFolder&& other) noexcept;
  LockedFolder& operator=(LockedFolder&&) = delete;
  LockedFolder(const LockedFolder&) = delete;
  LockedFolder& operator=(const LockedFolder&) = delete;
  ~LockedFolder();

  const Folder& folder() const { return folder_; }

 private:
  explicit LockedFolder(Folder folder) : folder_(std::move(folder)) {}

  Folder folder_;
  bool locked_ = true;  // false once moved from
};

}  // namespace qavo
