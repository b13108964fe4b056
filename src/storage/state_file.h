// StateFile is the state file on disk as a StateSource. The file is the
// only truth, but reading and parsing it whole at each operation is the bulk
// of the store's cost, so the object keeps the document it last read or
// wrote, with the file's identity at that moment (file_identity.h) and its
// text. Each operation first looks at the file: when its identity is the one
// kept and its times lie before that look by more than the tick of the file
// system's timestamps (two seconds when the file's times are whole seconds,
// whatever the file system's type says), the kept document is the file's;
// otherwise the file is read, and parsed again unless its text is the one
// kept. So an edit made by hand, a replacement by rename or a write by
// another program is seen by the next operation, even one that changes
// neither size nor times.
//
// Reads hand out the kept document as a shared snapshot, never a copy. An
// update changes the kept document in place when no snapshot of it is held
// (else a copy of it), writes the file and keeps what it wrote. An update
// that is refused or cannot be written drops the kept document, so that the
// next operation reads the file again: what is kept never differs from the
// file.
//
// The file is reached through its real path, resolved once when the object
// is made (ResolvedPath): a state file named through a symbolic link is
// read and replaced where the link leads, and the link stays. Read errors
// and the store's own messages name the path as given; the errors of a
// write name the real folder it was made in.
//
// Given the owner of the state file (state_file_owner.h), an update writes
// only while that owner still owns the file: otherwise the change is
// refused with the owner's error, logged as the error "Can't write
// storage".
//
// Each kept document has a revision of its own (state_revision.h), given
// when it is kept: a document written by an update or parsed from the file
// gets a new one; a file read again whose text is the kept one keeps it.
// A document changed in place is kept again only after the change, with a
// new revision, so no revision ever names two contents.
//
// Errors: a missing file is "file doesn't exist: %q"; a file that does not
// hold a valid document is "failed to parse %q: <reason>"; other read and
// write errors come back as the system reports them. A refused change is
// logged as the warning "Can't update storage" with the path and the error,
// and returned unchanged. A change is reported as made once the new file is
// in place: when the folder cannot be flushed after that, the change stands
// and the warning "Can't sync storage folder" says so.
//
// Thread-safety: every method may be called from any number of threads at
// once. A reader/writer lock of the object is held shared for the whole of a
// read and exclusively for the whole of an update. An update also holds the
// advisory lock of the file's folder (locked_folder.h) from before it reads
// until after it writes, so that the changes of two objects or processes on
// one file come one after the other and none is lost.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "base/os/folder.h"
#include "logging/logger.h"
#include "storage/file_identity.h"
#include "storage/state_file_owner.h"
#include "storage/state_source.h"

namespace qavo {

struct StateFileOptions {
  // The owner whose ownership each write checks; none for a run that owns
  // no state file (the default administrator's creation, tests).
  std::shared_ptr<const StateFileOwner> owner;
  FileLook look;
};

class StateFile final : public StateSource {
 public:
  StateFile(std::string path, LoggerPtr logger, StateFileOptions options = {});

  const std::string& path() const { return path_; }

  // Removes the temporary files of updates that a crash cut short, under
  // the folder's lock, so that none is taken from an update still running.
  // Does nothing when the folder cannot be locked: the next read says why.
  void RemoveTemporaryFiles() const;

  Result<StateSnapshot> Read() const override;
  Result<RevisedSnapshot> ReadRevised() const override;
  Result<void> Update(const StateChange& change) override;

 private:
  // What the file held when last read or written: its identity, when it
  // was looked at, its text, the document that the text holds and that
  // document's revision.
  struct Kept {
    FileIdentity identity;
    std::int64_t looked_at_ns = 0;
    std::string content;
    std::shared_ptr<StateDocument> document;
    StateRevision revision = kNoRevision;
  };

  // A document as an operation found it, with its revision.
  struct Current {
    std::shared_ptr<StateDocument> document;
    StateRevision revision = kNoRevision;
  };

  // The file's current document: the kept one, or the file read again. The
  // caller holds the lock.
  Result<Current> CurrentLocked() const;
  // Encodes `document` and replaces the file in `folder`, then keeps it;
  // the caller holds the lock exclusively and the folder's lock.
  Result<void> WriteLocked(const Folder& folder, std::shared_ptr<StateDocument> document);

  std::shared_ptr<const Kept> LastKept() const;
  void Keep(std::shared_ptr<const Kept> kept) const;
  // A revision that no document of this object had before.
  StateRevision NewRevision() const { return last_revision_.fetch_add(1, std::memory_order_relaxed) + 1; }

  // Reads the whole file; its errors name path_.
  Result<std::string> ReadContent() const;

  const std::string path_;       // as given, for messages
  const std::string real_path_;  // where the file is read
  const std::string folder_path_;
  const std::string name_;  // the file's name in its folder
  // The timestamp tick of the folder's file system, told once: a state
  // file stays on the file system it was opened on.
  const std::chrono::nanoseconds timestamp_granularity_;
  const LoggerPtr logger_;
  const std::shared_ptr<const StateFileOwner> owner_;
  const FileLook look_;
  mutable std::shared_mutex lock_;
  // Guards kept_ alone, which shared readers replace. The kept document is
  // changed only under lock_ held exclusively, and only while no snapshot
  // of it is held.
  mutable std::mutex kept_lock_;
  mutable std::shared_ptr<const Kept> kept_;
  mutable std::atomic<StateRevision> last_revision_ = kNoRevision;
};

}  // namespace qavo
