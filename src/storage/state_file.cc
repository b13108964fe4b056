#include "storage/state_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <utility>

#include "base/path_error.h"
#include "base/quote.h"
#include "base/unique_fd.h"
#include "storage/file_replacement.h"
#include "storage/locked_folder.h"
#include "storage/state_file_reader.h"
#include "storage/state_file_writer.h"

namespace qavo {
namespace {

Result<std::string> ReadWholeFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) return Fail(Error(fmt::format("file doesn't exist: {}", Quote(path))));
    return Fail(PathError("open", path, errno));
  }
  // Sized by the file's length when known; read until the end in any case.
  struct stat info {};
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
      return Fail(PathError("read", path, errno));
    }
    used += static_cast<std::size_t>(got);
  }
  content.resize(used);
  return content;
}

}  // namespace

StateFile::StateFile(std::string path, LoggerPtr logger)
    : path_(std::move(path)),
      folder_path_(FolderOf(path_)),
      name_(std::filesystem::path(path_).filename()),
      logger_(std::move(logger)) {}

void StateFile::RemoveTemporaryFiles() const {
  const std::unique_lock lock(lock_);
  if (const Result<LockedFolder> folder = LockedFolder::Open(folder_path_)) {
    qavo::RemoveTemporaryFiles(folder->folder(), name_);
  }
}

Result<StateDocument> StateFile::Read() const {
  const std::shared_lock lock(lock_);
  return ReadLocked();
}

Result<void> StateFile::Update(const StateChange& change) {
  const std::unique_lock lock(lock_);
  const Result<LockedFolder> folder = LockedFolder::Open(folder_path_);
  if (!folder) {
    // A missing folder is a missing file, as the other operations say.
    if (const Result<std::string> content = ReadWholeFile(path_); !content) return Fail(content.error());
    return Fail(folder.error());
  }
  Result<StateDocument> document = ReadLocked();
  if (!document) return Fail(document.error());
  if (auto changed = change(*document); !changed) {
    logger_->Warn("Can't update storage", "filename", path_, "error", changed.error());
    return changed;
  }
  return WriteLocked(folder->folder(), *document);
}

Result<StateDocument> StateFile::ReadLocked() const {
  Result<std::string> content = ReadWholeFile(path_);
  if (!content) return Fail(content.error());
  if (const std::shared_ptr<const ParsedText> last = LastParsed(); last != nullptr && last->content == *content) {
    return last->document;
  }
  Result<StateDocument> document = ReadStateDocument(*content);
  if (!document) {
    return Fail(
        Error::Wrap(fmt::format("failed to parse {}: {}", Quote(path_), document.error().message()), document.error()));
  }
  RememberParsed(std::move(*content), *document);
  return document;
}

Result<void> StateFile::WriteLocked(const Folder& folder, const StateDocument& document) {
  Result<std::string> content = WriteStateDocument(document);
  if (!content) return Fail(Error(fmt::format("encode file: {}", Quote(content.error().message()))));
  if (auto replaced = ReplaceFile(folder, name_, *content); !replaced) return replaced;
  RememberParsed(std::move(*content), document);
  // The change is made: a failed flush cannot undo it, only make it less
  // durable.
  if (auto synced = folder.Sync(); !synced) {
    logger_->Warn("Can't sync storage folder", "filename", path_, "error", synced.error());
  }
  return {};
}

std::shared_ptr<const StateFile::ParsedText> StateFile::LastParsed() const {
  const std::lock_guard lock(parsed_lock_);
  return parsed_;
}

void StateFile::RememberParsed(std::string content, const StateDocument& document) const {
  auto parsed = std::make_shared<const ParsedText>(ParsedText{std::move(content), document});
  const std::lock_guard lock(parsed_lock_);
  parsed_ = std::move(parsed);
}

}  // namespace qavo
