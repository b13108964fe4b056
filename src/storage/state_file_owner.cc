#include "storage/state_file_owner.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "base/path_error.h"
#include "base/quote.h"

namespace qavo {

std::string StateFileOwner::LockFilePath(const std::string& state_file) { return state_file + ".lock"; }

Result<StateFileOwner> StateFileOwner::Take(const std::string& state_file) {
  const std::string lock_path = LockFilePath(state_file);
  UniqueFd lock_file(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!lock_file.valid()) return Fail(PathError("open", lock_path, errno));
  while (::flock(lock_file.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      return Fail(Error(fmt::format("state file {} is in use by another qavo-server (lock file {})", Quote(state_file),
                                    Quote(lock_path))));
    }
    if (errno != EINTR) return Fail(PathError("lock", lock_path, errno));
  }
  return StateFileOwner(std::move(lock_file));
}

}  // namespace qavo
