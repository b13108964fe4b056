/*
 * Takes an exclusive flock on an opened folder and passes the duty to release it along with each
 * move.
 */
#include "storage/locked_folder.h"

#include <sys/file.h>

#include <cerrno>
#include <utility>

#include "base/error/path_error.h"

namespace qavo {

Result<LockedFolder> LockedFolder::Open(std::string path) {
  Result<Folder> folder = Folder::Open(std::move(path));
  if (!folder) return Fail(folder.error());
  // A signal can cut the wait short with EINTR, which only means trying again.
  while (::flock(folder->descriptor(), LOCK_EX) != 0) {
    if (errno != EINTR) return Fail(PathError("lock", folder->path(), errno));
  }
  return LockedFolder(std::move(*folder));
}

// The source gives up its claim, so its destructor unlocks nothing.
LockedFolder::LockedFolder(LockedFolder&& other) noexcept
    : folder_(std::move(other.folder_)), locked_(std::exchange(other.locked_, false)) {}

LockedFolder::~LockedFolder() {
  if (locked_) ::flock(folder_.descriptor(), LOCK_UN);
}

}  // namespace qavo
