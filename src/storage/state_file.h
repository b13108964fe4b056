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
// and returned unchanged.
//
// Thread-safety: every method may be called from any number of threads at
// once. A reader/writer lock of the object is held shared for the whole of a
// read and exclusively for the whole of an update. The file itself is not
// locked: two objects or processes on one path do not exclude each other.
#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "logging/logger.h"
#include "storage/state_source.h"

namespace qavo {

class StateFile final : public StateSource {
 public:
  StateFile(std::string path, LoggerPtr logger);

  const std::string& path() const { return path_; }

  Result<StateDocument> Read() const override;
  Result<void> Update(const StateChange& change) override;

 private:
  // Reads and parses the file; the caller holds the lock.
  Result<StateDocument> ReadLocked() const;
  // Encodes `document` and replaces the file; the caller holds the lock
  // exclusively.
  Result<void> WriteLocked(const StateDocument& document);

  // A text of the file and the document it holds.
  struct ParsedText {
    std::string content;
    StateDocument document;
  };
  std::shared_ptr<const ParsedText> LastParsed() const;
  void RememberParsed(std::string content, const StateDocument& document) const;

  const std::string path_;
  const LoggerPtr logger_;
  mutable std::shared_mutex lock_;
  // Guards parsed_ alone, which shared readers replace.
  mutable std::mutex parsed_lock_;
  mutable std::shared_ptr<const ParsedText> parsed_;
};

}  // namespace qavo
