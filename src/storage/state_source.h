// StateSource is where a store's document lives: read as a snapshot that
// the reader shares and must not change, or changed whole by a
// read-modify-write. The state file is the source of a running
// store; a migration step works on a copy in memory and writes it back in
// one change.
//
// A change function receives the current document, changes it and returns
// an error or none. It must not touch the document before it has made every
// check that can fail, so that a refused change leaves nothing behind even
// on a source that applies changes in place; a refused change is never
// stored.
//
// A source may tell the revision of what it hands out (state_revision.h),
// so that a reader can tell that nothing changed without comparing
// documents; one that does not gives kNoRevision.
//
// Thread-safety: as each implementation states.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "base/error/error.h"
#include "storage/state_document.h"
#include "storage/state_revision.h"

namespace qavo {

using StateChange = std::function<Result<void>(StateDocument&)>;
// The document as one read found it. It stays as it is while held: a later
// change makes a new document rather than change this one.
using StateSnapshot = std::shared_ptr<const StateDocument>;

// A snapshot and the revision it was read at.
struct RevisedSnapshot {
  StateSnapshot document;
  StateRevision revision = kNoRevision;
};

class StateSource {
 public:
  virtual ~StateSource() = default;

  // The current document.
  virtual Result<StateSnapshot> Read() const = 0;
  // The current document with its revision. A source without revisions
  // gives kNoRevision with what Read gives.
  virtual Result<RevisedSnapshot> ReadRevised() const {
    Result<StateSnapshot> document = Read();
    if (!document) return Fail(document.error());
    return RevisedSnapshot{std::move(*document), kNoRevision};
  }
  // Applies `change` to the current document and stores the result; a
  // change that fails is returned unchanged and nothing is stored.
  virtual Result<void> Update(const StateChange& change) = 0;
};

}  // namespace qavo
