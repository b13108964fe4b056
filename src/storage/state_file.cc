#include "storage/state_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/error/path_error.h"
#include "base/os/folder.h"
#include "base/os/unique_fd.h"
#include "base/text/quote.h"
#include "storage/file_replacement.h"
#include "storage/locked_folder.h"
#include "storage/state_file_reader.h"
#include "storage/state_file_writer.h"
#include "storage/storage_errors.h"

namespace qavo {
namespace {

// The content of the file at `path`; errors name it `shown`.
Result<std::string> ReadWholeFile(const std::string& path, const std::string& shown) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) return Fail(ErrStateFileMissing(shown));
    return Fail(PathError("open", shown, errno));
  }
  // Sized by the file's length when known; read until the end in any case.
  struct stat info{};
  const std::size_t expected = ::fstat(fd.get(), &info) == 0 && info.st_size > 0 ? info.st_size : 0;
  std::string content;
  content.resize(expected + 1);
  std::size_t used = 0;
  for (;;) {
    if (used == content.size()) content.resize(content.size() * 2);
    const ssize_t got = ::read(fd.get(), content.data() + used, content.size() - used);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return Fail(PathError("read", shown, errno));
    }
    used += static_cast<std::size_t>(got);
  }
  content.resize(used);
  return content;
}

}  // namespace

StateFile::StateFile(std::string path, LoggerPtr logger, StateFileOptions options)
    : path_(std::move(path)),
      real_path_(ResolvedPath(path_)),
      folder_path_(FolderOf(real_path_)),
      name_(std::filesystem::path(real_path_).filename()),
      timestamp_granularity_(TimestampGranularityOf(folder_path_)),
      logger_(std::move(logger)),
      owner_(std::move(options.owner)),
      look_(std::move(options.look)) {}

void StateFile::RemoveTemporaryFiles() const {
  const std::unique_lock lock(lock_);
  if (const Result<LockedFolder> folder = LockedFolder::Open(folder_path_)) {
    qavo::RemoveTemporaryFiles(folder->folder(), name_);
  }
}

Result<StateSnapshot> StateFile::Read() const {
  Result<RevisedSnapshot> read = ReadRevised();
  if (!read) return Fail(read.error());
  return std::move(read->document);
}

Result<RevisedSnapshot> StateFile::ReadRevised() const {
  const std::shared_lock lock(lock_);
  Result<Current> current = CurrentLocked();
  if (!current) return Fail(current.error());
  return RevisedSnapshot{std::move(current->document), current->revision};
}

Result<void> StateFile::Update(const StateChange& change) {
  const std::unique_lock lock(lock_);
  const Result<LockedFolder> folder = LockedFolder::Open(folder_path_);
  if (!folder) {
    // A missing folder is a missing file, as the other operations say.
    if (const Result<std::string> content = ReadContent(); !content) return Fail(content.error());
    return Fail(folder.error());
  }
  Result<Current> current = CurrentLocked();
  if (!current) return Fail(current.error());
  // From here the kept document is whatever this update writes: a change
  // refused half-way or a failed write leaves nothing kept.
  Keep(nullptr);
  std::shared_ptr<StateDocument> document = std::move(current->document);
  // No new snapshot can be taken under the exclusive lock; when none is
  // left, the document is changed in place. The fence pairs with the
  // release of the last snapshot, so that its reads come before the change.
  // ThreadSanitizer does not see fences, so a build with it always copies:
  // what it checks is then what it can see.
#if defined(QAVO_THREAD_SANITIZER)
  document = std::make_shared<StateDocument>(*document);
#else
  if (document.use_count() == 1) {
    std::atomic_thread_fence(std::memory_order_acquire);
  } else {
    document = std::make_shared<StateDocument>(*document);
  }
#endif
  if (auto changed = change(*document); !changed) {
    logger_->Warn("Can't update storage", "filename", path_, "error", changed.error());
    return changed;
  }
  return WriteLocked(folder->folder(), std::move(document));
}

Result<StateFile::Current> StateFile::CurrentLocked() const {
  const std::int64_t looked_at = look_.now();
  const std::optional<FileIdentity> identity = look_.identity_of(real_path_);
  const std::shared_ptr<const Kept> kept = LastKept();
  if (kept != nullptr && identity && kept->identity == *identity &&
      !MayHaveChangedUnseen(*identity, kept->looked_at_ns, timestamp_granularity_)) {
    return Current{kept->document, kept->revision};
  }
  Result<std::string> content = ReadContent();
  if (!content) return Fail(content.error());
  Current current;
  if (kept != nullptr && kept->content == *content) {
    current = {kept->document, kept->revision};
  } else {
    Result<StateDocument> parsed = ReadStateDocument(*content);
    if (!parsed) {
      return Fail(
          Error::Wrap(fmt::format("failed to parse {}: {}", Quote(path_), parsed.error().message()), parsed.error()));
    }
    current = {std::make_shared<StateDocument>(std::move(*parsed)), NewRevision()};
  }
  // A file that cannot be looked at is read at every operation.
  if (identity) {
    Keep(std::make_shared<const Kept>(
        Kept{*identity, looked_at, std::move(*content), current.document, current.revision}));
  }
  return current;
}

Result<void> StateFile::WriteLocked(const Folder& folder, std::shared_ptr<StateDocument> document) {
  Result<std::string> content = WriteStateDocument(*document);
  if (!content) return Fail(Error(fmt::format("encode file: {}", Quote(content.error().message()))));
  if (owner_ != nullptr) {
    if (auto owned = owner_->StillOwned(); !owned) {
      logger_->Error("Can't write storage", "filename", path_, "error", owned.error());
      return owned;
    }
  }
  const std::int64_t written_at = look_.now();
  if (auto replaced = ReplaceFile(folder, name_, *content); !replaced) return replaced;
  if (const std::optional<FileIdentity> identity = look_.identity_of(real_path_)) {
    Keep(std::make_shared<const Kept>(
        Kept{*identity, written_at, std::move(*content), std::move(document), NewRevision()}));
  }
  // The change is made: a failed flush cannot undo it, only make it less
  // durable.
  if (auto synced = folder.Sync(); !synced) {
    logger_->Warn("Can't sync storage folder", "filename", path_, "error", synced.error());
  }
  return {};
}

Result<std::string> StateFile::ReadContent() const { return ReadWholeFile(real_path_, path_); }

std::shared_ptr<const StateFile::Kept> StateFile::LastKept() const {
  const std::lock_guard lock(kept_lock_);
  return kept_;
}

void StateFile::Keep(std::shared_ptr<const Kept> kept) const {
  const std::lock_guard lock(kept_lock_);
  kept_ = std::move(kept);
}

}  // namespace qavo
