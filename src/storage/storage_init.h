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

#include <string>

#include "base/error.h"
#include "logging/logger.h"
#include "storage/storage.h"

namespace qavo {

Result<void> InitStorage(const std::string& path);

// The store's logger is a child of `logger` tagged "component" "storage".
Result<StoragePtr> NewStorage(const std::string& path, const LoggerPtr& logger);

}  // namespace qavo
