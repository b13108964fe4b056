/*
 * Creates a state file from an otherwise default document, or opens a store on an existing one;
 * opening never creates the file.
 */
#include "storage/storage_init.h"

#include <memory>
#include <utility>

#include "logging/logger_impl.h"
#include "storage/file_replacement.h"
#include "storage/json_storage.h"
#include "storage/state_file.h"
#include "storage/state_file_writer.h"
#include "storage/storage_errors.h"

namespace qavo {

Result<void> InitStorage(const std::string& path) {
  StateDocument document;
  // Set before the document is written out, so that the new file carries the current schema
  // version.
  document.version = kStorageVersion;
  const Result<std::string> content = WriteStateDocument(document);
  if (!content) return Fail(ErrStorageFileNotCreated(path, content.error()));
  if (auto created = WriteNewFile(path, *content); !created)
    return Fail(ErrStorageFileNotCreated(path, created.error()));
  return {};
}

Result<StoragePtr> NewStorage(const std::string& path, const LoggerPtr& logger,
                              std::shared_ptr<const StateFileOwner> owner) {
  LoggerPtr store_logger = NewFromLogger(logger, "component", "storage");
  auto file = std::make_unique<StateFile>(path, store_logger, StateFileOptions{.owner = std::move(owner), .look = {}});
  file->RemoveTemporaryFiles();
  // Only the error matters here; the snapshot is dropped. The error is passed on unwrapped, so a
  // missing file reads just "file doesn't exist: ...".
  if (const Result<StateSnapshot> read = file->Read(); !read) return Fail(read.error());
  // The logger is moved only now, since the state file above was given it too.
  return std::make_unique<JsonStorage>(std::move(file), std::move(store_logger));
}

}  // namespace qavo
