#include "storage/state_file_owner.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "base/error/path_error.h"
#include "base/os/folder.h"
#include "base/text/quote.h"

namespace qavo {
namespace {

struct LockTarget {
  std::string path;
  UniqueFd fd;
};

// The file to lock for the state file at the real path `state_file`: its
// lock file, made when missing; else, when there is none and the folder
// lets none be made, the state file itself. Opened for reading only, which
// is all a lock needs and all a read-only mount allows.
Result<LockTarget> OpenLockTarget(const std::string& state_file) {
  std::string lock_path = state_file + ".lock";
  UniqueFd lock_file(::open(lock_path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600));
  if (lock_file.valid()) return LockTarget{std::move(lock_path), std::move(lock_file)};
  const int error = errno;
  // A lock file that exists but cannot be opened belongs to another run.
  const bool cannot_be_made =
      (error == EROFS || error == EACCES) && ::access(lock_path.c_str(), F_OK) != 0 && errno == ENOENT;
  if (cannot_be_made) {
    UniqueFd state(::open(state_file.c_str(), O_RDONLY | O_CLOEXEC));
    if (state.valid()) return LockTarget{state_file, std::move(state)};
  }
  return Fail(PathError("open", lock_path, error));
}

}  // namespace

Result<StateFileOwner> StateFileOwner::Take(const std::string& state_file) {
  Result<LockTarget> target = OpenLockTarget(ResolvedPath(state_file));
  if (!target) return Fail(target.error());
  while (::flock(target->fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      return Fail(Error(fmt::format("state file {} is in use by another qavo-server (lock file {})", Quote(state_file),
                                    Quote(target->path))));
    }
    if (errno != EINTR) return Fail(PathError("lock", target->path, errno));
  }
  return StateFileOwner(state_file, std::move(target->path), std::move(target->fd));
}

Result<void> StateFileOwner::StillOwned() const {
  struct stat held{};
  struct stat at_path{};
  if (::fstat(locked_.get(), &held) == 0 && ::stat(lock_file_.c_str(), &at_path) == 0 &&
      held.st_dev == at_path.st_dev && held.st_ino == at_path.st_ino) {
    return {};
  }
  return Fail(
      Error(fmt::format("state file {} is no longer owned by this qavo-server: its lock file {} was removed "
                        "or replaced",
                        Quote(state_file_), Quote(lock_file_))));
}

}  // namespace qavo
