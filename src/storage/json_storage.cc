/*
 * Reads the version and revision of the document and runs schema migrations. Migrate picks a step
 * by stored version and then target, and wraps the document of a single update in a second
 * JsonStorage, so that the step goes through the same record operations as other callers.
 */
#include "storage/json_storage.h"

#include <utility>

#include "storage/in_memory_state.h"
#include "storage/state_migrations.h"
#include "storage/storage_errors.h"

namespace qavo {

JsonStorage::JsonStorage(std::unique_ptr<StateSource> state, LoggerPtr logger)
    : state_(std::move(state)), logger_(std::move(logger)) {}

Result<std::uint32_t> JsonStorage::GetVersion() {
  const Result<StateSnapshot> document = state_->Read();
  if (!document) return Fail(ErrVersionUnreadable(document.error()));
  return (*document)->version;
}

StateRevision JsonStorage::Revision() {
  const Result<RevisedSnapshot> read = state_->ReadRevised();
  // There is no way to return an error here, so a failed read shows as kNoRevision.
  return read ? read->revision : kNoRevision;
}

Result<std::vector<std::string>> JsonStorage::Migrate(std::uint32_t target) {
  const Result<std::uint32_t> stored = GetVersion();
  if (!stored) return Fail(stored.error());
  const MigrationPaths& paths = StateMigrationPaths();
  const auto from = paths.find(*stored);
  if (from == paths.end()) return Fail(ErrNoMigrationPath(*stored, target));
  // Widened to 64 bits so that adding 1 cannot wrap. With version 2 stored, target 4 is refused (3
  // < 4) and target 3 goes on to the lookup.
  if (std::uint64_t{*stored} + 1 < target) return Fail(ErrMigrationSkipsVersions(*stored, target));
  const auto step = from->second.find(target);
  if (step == from->second.end()) return Fail(ErrNoMigrationPath(*stored, target));

  // The whole step runs on the document of one update and is stored once,
  // or not at all.
  std::vector<std::string> warnings;
  auto migrated = state_->Update([&](StateDocument& document) -> Result<void> {
    auto in_place = std::make_unique<InMemoryState>(document);
    // Taken before the move below: the store then owns the object, and the step needs both.
    InMemoryState& state = *in_place;
    JsonStorage store(std::move(in_place), logger_);
    Result<std::vector<std::string>> step_warnings = step->second(store, state);
    if (!step_warnings) return Fail(step_warnings.error());
    warnings = std::move(*step_warnings);
    return {};
  });
  if (!migrated) return Fail(migrated.error());
  return warnings;
}

}  // namespace qavo
