// StateFile is the state file on disk as a StateSource: every read parses
// the whole file and every update reads it, applies the change and replaces
// the file whole (file_replacement.h). Nothing is kept between operations,
// so a change made to the file from outside is seen by the next operation.
//
// Parsing is the bulk of the cost of an operation, so the object keeps the
// last text it read or wrote with its document: when the file's bytes are
// the same, compared in full each time, the document is copied rather than
// parsed again. The file stays the only truth.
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

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "logging/logger.h"
#include "security/folder.h"
#include "storage/state_source.h"

namespace qavo {

class StateFile final : public StateSource {
 public:
  StateFile(std::string path, LoggerPtr logger);

  const std::string& path() const { return path_; }

  // Removes the temporary files of updates that a crash cut short, under
  // the folder's lock, so that none is taken from an update still running.
  // Does nothing when the folder cannot be locked: the next read says why.
  void RemoveTemporaryFiles() const;

  Result<StateDocument> Read() const override;
  Result<void> Update(const StateChange& change) override;

 private:
  // Reads and parses the file; the caller holds the lock.
  Result<StateDocument> ReadLocked() const;
  // Encodes `document` and replaces the file in `folder`; the caller holds
  // the lock exclusively and the folder's lock.
  Result<void> WriteLocked(const Folder& folder, const StateDocument& document);

  // A text of the file and the document it holds.
  struct ParsedText {
    std::string content;
    StateDocument document;
  };
  std::shared_ptr<const ParsedText> LastParsed() const;
  void RememberParsed(std::string content, const StateDocument& document) const;

  const std::string path_;
  const std::string folder_path_;
  const std::string name_;  // the file's name in its folder
  const LoggerPtr logger_;
  mutable std::shared_mutex lock_;
  // Guards parsed_ alone, which shared readers replace.
  mutable std::mutex parsed_lock_;
  mutable std::shared_ptr<const ParsedText> parsed_;
};

}  // namespace qavo
