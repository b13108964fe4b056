// A state store in memory, for tests of components that need a real Storage
// but no state file: MemoryState is a StateSource that owns its document,
// and NewMemoryStorage puts the JSON store, with all its record rules, on
// one. A refused change leaves the document as it was, as on the file.
//
// Thread-safety: MemoryState serialises its reads and updates, so the store
// on it may be called from any number of threads at once.
#pragma once

#include <mutex>
#include <utility>

#include "logging/logger.h"
#include "storage/json_storage.h"
#include "storage/state_source.h"
#include "storage/storage.h"

namespace qavo::test {

class MemoryState final : public StateSource {
 public:
  // An empty document of the current schema version.
  MemoryState() { document_.Version = kStorageVersion; }
  explicit MemoryState(StateDocument document) : document_(std::move(document)) {}

  Result<StateDocument> Read() const override {
    std::lock_guard lock(mu_);
    return document_;
  }
  Result<void> Update(const StateChange& change) override {
    std::lock_guard lock(mu_);
    StateDocument changed = document_;
    if (auto applied = change(changed); !applied) return applied;
    document_ = std::move(changed);
    return {};
  }

 private:
  mutable std::mutex mu_;
  StateDocument document_;  // guarded by mu_
};

// A store on a new, empty document in memory.
inline StoragePtr NewMemoryStorage(LoggerPtr logger) {
  return std::make_unique<JsonStorage>(std::make_unique<MemoryState>(), std::move(logger));
}

}  // namespace qavo::test
