// The store a controller benchmark works on: a state document written as a
// real JSON state file, and the server's store opened on it, so that every
// call pays its store reads and writes as in the server.
//
// Thread-safety: set-up for one benchmark thread.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "base/error/error.h"
#include "logging/logger.h"
#include "storage/state_document.h"
#include "storage/state_file_writer.h"
#include "storage/storage.h"
#include "storage/storage_init.h"

namespace qavo::bench {

inline Result<StoragePtr> StoreOnStateFile(const StateDocument& document, const std::filesystem::path& path,
                                           const LoggerPtr& logger) {
  Result<std::string> text = WriteStateDocument(document);
  if (!text) return Fail(text.error());
  std::ofstream(path) << *text;
  return NewStorage(path.string(), logger);
}

}  // namespace qavo::bench
