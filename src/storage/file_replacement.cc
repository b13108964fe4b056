#include "storage/file_replacement.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>
#include <utility>

#include "base/path_error.h"
#include "base/quote.h"
#include "base/unique_fd.h"

namespace qavo {
namespace {

constexpr mode_t kPrivateFileMode = 0600;
// Temporary names tried before giving up, as many as other tools try.
constexpr int kTemporaryNameAttempts = 10000;

std::string FolderOf(const std::string& path) {
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  return folder.empty() ? std::string(".") : folder.string();
}

// Opens `path` for writing, created here and now with mode 0600; the mode
// is set again so that the umask cannot narrow it. Returns -1 with errno
// set on failure, leaving nothing behind.
int CreatePrivateFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0 || ::fchmod(fd, kPrivateFileMode) == 0) return fd;
  const int error = errno;
  ::close(fd);
  ::unlink(path.c_str());
  errno = error;
  return -1;
}

// Writes all of `content` to `fd`, flushes it to stable storage and closes
// it.
Result<void> WriteSyncAndClose(UniqueFd fd, const std::string& path, std::string_view content) {
  while (!content.empty()) {
    const ssize_t written = ::write(fd.get(), content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return Fail(PathError("write", path, errno));
    }
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::fsync(fd.get()) != 0) return Fail(PathError("sync", path, errno));
  if (const int error = fd.Close(); error != 0) return Fail(PathError("close", path, error));
  return {};
}

// Flushes the folder's entries, so that a file created or renamed in it
// stays after a power loss.
Result<void> SyncFolder(const std::string& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return Fail(PathError("open", folder, errno));
  if (::fsync(fd.get()) != 0) return Fail(PathError("sync", folder, errno));
  return {};
}

// Removes a file on destruction unless released.
class FileRemoval {
 public:
  explicit FileRemoval(std::string path) : path_(std::move(path)) {}
  FileRemoval(const FileRemoval&) = delete;
  FileRemoval& operator=(const FileRemoval&) = delete;
  ~FileRemoval() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  void Release() { path_.clear(); }

 private:
  std::string path_;
};

struct TemporaryFile {
  std::string path;
  UniqueFd fd;
};

// A new file beside `path`, named after it.
Result<TemporaryFile> CreateTemporaryFileBeside(const std::string& path) {
  const std::string pattern =
      (std::filesystem::path(FolderOf(path)) / std::filesystem::path(path).filename()).string() + ".tmp.";
  std::random_device random;
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    std::string name = pattern + std::to_string(random());
    const int fd = CreatePrivateFile(name);
    if (fd >= 0) return TemporaryFile{std::move(name), UniqueFd(fd)};
    if (errno != EEXIST) return Fail(PathError("createtemp", pattern + "*", errno));
  }
  return Fail(PathError("createtemp", pattern + "*", EEXIST));
}

}  // namespace

Result<void> WriteNewFile(const std::string& path, std::string_view content) {
  const int fd = CreatePrivateFile(path);
  if (fd < 0) {
    if (errno == EEXIST) return Fail(Error(fmt::format("file already exists: {}", Quote(path))));
    return Fail(PathError("open", path, errno));
  }
  FileRemoval removal(path);
  if (auto written = WriteSyncAndClose(UniqueFd(fd), path, content); !written) return written;
  if (auto synced = SyncFolder(FolderOf(path)); !synced) return synced;
  removal.Release();
  return {};
}

Result<void> ReplaceFile(const std::string& path, std::string_view content) {
  Result<TemporaryFile> temporary = CreateTemporaryFileBeside(path);
  if (!temporary) return Fail(temporary.error());
  FileRemoval removal(temporary->path);
  if (auto written = WriteSyncAndClose(std::move(temporary->fd), temporary->path, content); !written) {
    return written;
  }
  if (::rename(temporary->path.c_str(), path.c_str()) != 0) {
    return Fail(PathError("rename", temporary->path + " " + path, errno));
  }
  removal.Release();
  return SyncFolder(FolderOf(path));
}

}  // namespace qavo
