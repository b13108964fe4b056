// A state store in memory, for tests of components that need a real Storage
// but no state file: MemoryState is a StateSource that owns its document,
// and NewMemoryStorage puts the JSON store, with all its record rules, on
// one. A refused change leaves the document as it was, as on the file.
// FailWrites makes every write fail until further notice, as a full disk
// does, while reads go on.
//
// Thread-safety: MemoryState serialises its reads, updates and switches, so
// the store on it may be called from any number of threads at once.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/error/error.h"
#include "logging/logger.h"
#include "storage/json_storage.h"
#include "storage/state_source.h"
#include "storage/storage.h"

namespace qavo::test {

class MemoryState final : public StateSource {
 public:
  // An empty document of the current schema version.
  MemoryState() : MemoryState(CurrentVersionDocument()) {}

  explicit MemoryState(StateDocument document) : document_(std::make_shared<StateDocument>(std::move(document))) {}

  Result<StateSnapshot> Read() const override {
    std::lock_guard lock(mu_);
    return document_;
  }
  Result<void> Update(const StateChange& change) override {
    std::lock_guard lock(mu_);
    if (write_failure_) return Fail(*write_failure_);
    auto changed = std::make_shared<StateDocument>(*document_);
    if (auto applied = change(*changed); !applied) return applied;
    document_ = std::move(changed);
    return {};
  }

  // Every update from now on fails with `error` and stores nothing; with
  // nothing, updates are stored again.
  void FailWrites(std::optional<Error> error) {
    std::lock_guard lock(mu_);
    write_failure_ = std::move(error);
  }

 private:
  static StateDocument CurrentVersionDocument() {
    StateDocument document;
    document.version = kStorageVersion;
    return document;
  }

  mutable std::mutex mu_;
  StateSnapshot document_;              // guarded by mu_
  std::optional<Error> write_failure_;  // guarded by mu_
};

// A store on a new, empty document in memory.
inline StoragePtr NewMemoryStorage(LoggerPtr logger) {
  return std::make_unique<JsonStorage>(std::make_unique<MemoryState>(), std::move(logger));
}

}  // namespace qavo::test
