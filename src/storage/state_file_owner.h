// StateFileOwner is the one program run that may own a state file: a
// serving server, a migration or a storage initialisation. Two owners of
// one file would each hand out the same QCUs from their own view of it, so
// a second owner is refused at once rather than made to wait.
//
// Ownership is an exclusive advisory lock (flock) on a lock file beside the
// state file, "<state file>.lock", held from Take until the object goes; a
// process that dies releases it. It is a file of its own, not the state
// file's folder, so that it never meets the lock each update takes on the
// folder (locked_folder.h). The lock file is left in place: removing it
// could let a second owner lock a new file while the first still holds the
// old one.
//
// Thread-safety: owned by one thread at a time.
#pragma once

#include <string>
#include <utility>

#include "base/error.h"
#include "base/unique_fd.h"

namespace qavo {

class StateFileOwner {
 public:
  // Takes ownership of the state file at `state_file`, creating its lock
  // file when missing. Fails with "state file <path> is in use by another
  // qavo-server (lock file <lock path>)" when another run owns it, or with
  // the failed call ("open <lock path>: <reason>").
  static Result<StateFileOwner> Take(const std::string& state_file);

  // The lock file beside `state_file`.
  static std::string LockFilePath(const std::string& state_file);

 private:
  explicit StateFileOwner(UniqueFd lock_file) : lock_file_(std::move(lock_file)) {}

  // Open with the lock held; closing it releases the lock.
  UniqueFd lock_file_;
};

}  // namespace qavo
