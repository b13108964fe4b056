// Making a state file and opening the store on it.
//
// InitStorage creates a new state file (schema version kStorageVersion, no
// records) and never overwrites one. NewStorage opens the store on an
// existing file: it removes the temporary files that updates cut short by a
// crash left beside it, then reads the file once, so that a missing or
// broken file fails at once. CreateDefaultUser stores the first administrator with a new access
// key and returns the key in clear, which is neither stored nor logged: the
// caller hands it to the administrator once.
//
// Thread-safety: the functions may run concurrently; the store they make is
// safe for concurrent use (json_storage.h).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "logging/logger.h"
#include "storage/storage.h"

namespace qavo {

Result<void> InitStorage(const std::string& path);

// The store's logger is a child of `logger` tagged "component" "storage".
Result<StoragePtr> NewStorage(const std::string& path, const LoggerPtr& logger);

// `user` is trimmed of white space before it is stored.
Result<std::string> CreateDefaultUser(const LoggerPtr& logger, std::string_view user, const std::string& path);

}  // namespace qavo
