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
// The lock file sits beside the state file's real path (ResolvedPath), so
// that every path of one state file, through a symbolic link or "..", leads
// to the same lock. Where no lock file can be made, in a read-only folder
// or mount, the state file itself is locked: no run can change a file
// there, and the runs that read it still exclude each other.
//
// An operator may take a lock file that stays after every run for a stale
// one and delete it; a second run then locks a new file beside the first
// run's. So an owner checks before each write that the file at the lock's
// path is still the one it holds (StillOwned): the run that took the lock
// last is the only one that writes.
//
// Thread-safety: Take and the move are for one thread; StillOwned and the
// accessors may be called from any number of threads at once.
#pragma once

#include <string>
#include <utility>

#include "base/error/error.h"
#include "base/os/unique_fd.h"

namespace qavo {

class StateFileOwner {
 public:
  // Takes ownership of the state file at `state_file`, creating its lock
  // file when missing. Fails with "state file <path> is in use by another
  // qavo-server (lock file <lock path>)" when another run owns it, or with
  // the failed call ("open <lock path>: <reason>").
  static Result<StateFileOwner> Take(const std::string& state_file);

  // Fails with "state file <path> is no longer owned by this qavo-server:
  // its lock file <lock path> was removed or replaced" when the file at the
  // lock's path is not the one this object holds.
  Result<void> StillOwned() const;

  // The file whose lock this object holds, by its real path.
  const std::string& lock_file() const { return lock_file_; }

 private:
  StateFileOwner(std::string state_file, std::string lock_file, UniqueFd locked)
      : state_file_(std::move(state_file)), lock_file_(std::move(lock_file)), locked_(std::move(locked)) {}

  std::string state_file_;  // as the caller named it
  std::string lock_file_;
  // Open with the lock held; closing it releases the lock.
  UniqueFd locked_;
};

}  // namespace qavo
