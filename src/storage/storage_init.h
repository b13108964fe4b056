// Making a state file and opening the store on it.
//
// InitStorage creates a new state file (schema version kStorageVersion, no
// records) and never overwrites one. NewStorage opens the store on an
// existing file: it removes the temporary files that updates cut short by a
// crash left beside it, then reads the file once, so that a missing or
// broken file fails at once.
//
// Thread-safety: the functions may run concurrently; the store they make is
// safe for concurrent use (json_storage.h).
#pragma once

#include <memory>
#include <string>

#include "base/error/error.h"
#include "logging/logger.h"
#include "storage/state_file_owner.h"
#include "storage/storage.h"

namespace qavo {

Result<void> InitStorage(const std::string& path);

// The store's logger is a child of `logger` tagged "component" "storage".
// Given the state file's `owner`, the store writes only while it still owns
// the file (state_file.h).
Result<StoragePtr> NewStorage(const std::string& path, const LoggerPtr& logger,
                              std::shared_ptr<const StateFileOwner> owner = nullptr);

}  // namespace qavo
