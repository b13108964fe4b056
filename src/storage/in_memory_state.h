// InMemoryState is a StateSource over a document held elsewhere, changed in
// place: a migration step runs the store's record operations on it, with
// every check, and the caller stores the result, or drops it, in one go.
//
// Thread-safety: none; one task uses it at a time, and the document must
// outlive it.
#pragma once

#include "storage/state_source.h"

namespace qavo {

class InMemoryState final : public StateSource {
 public:
  explicit InMemoryState(StateDocument& document) : document_(document) {}

  // The document itself, not owned: it changes with the next update.
  Result<StateSnapshot> Read() const override { return StateSnapshot(StateSnapshot(), &document_); }
  // Refused changes leave the document as it was (see StateSource).
  Result<void> Update(const StateChange& change) override { return change(document_); }

 private:
  StateDocument& document_;
};

}  // namespace qavo
