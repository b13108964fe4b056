/*
 * Creates and replaces files through a folder descriptor, so that the create, rename and unlink
 * calls of one change act on the same directory. Both writers follow one path: CreatePrivateFile
 * makes the file, a FileRemoval guards its name, WriteSyncAndClose takes over the descriptor, and
 * Release drops the guard once the last step has succeeded. That last step differs: WriteNewFile
 * syncs the folder itself, whereas ReplaceFile ends at the rename. RemoveTemporaryFiles knows
 * leftovers by the infix that CreateTemporaryFile puts in their names.
 */
#include "storage/file_replacement.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <random>
#include <utility>

#include "base/error/path_error.h"
#include "base/os/unique_fd.h"
#include "base/text/quote.h"

namespace qavo {
namespace {

constexpr mode_t kPrivateFileMode = 0600;
constexpr std::string_view kTemporaryInfix = ".tmp.";
// Temporary names tried before giving up, as many as other tools try.
constexpr int kTemporaryNameAttempts = 10000;

// Opens `name` in `folder` for writing, created here and now with mode
// 0600; the mode is set again so that the umask cannot narrow it. Returns
// -1 with errno set on failure, leaving nothing behind.
int CreatePrivateFile(const Folder& folder, const std::string& name) {
  // O_EXCL makes a taken name fail with EEXIST, which both callers look for in errno.
  const int fd = ::openat(folder.descriptor(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateFileMode);
  // Returns a failed open (-1) as well as a full success; only a failed fchmod goes on to the
  // cleanup.
  if (fd < 0 || ::fchmod(fd, kPrivateFileMode) == 0) return fd;
  // The cleanup calls may overwrite errno, so the error of fchmod is put back after them.
  const int error = errno;
  ::close(fd);
  ::unlinkat(folder.descriptor(), name.c_str(), 0);
  errno = error;
  return -1;
}

// Writes all of `content` to `fd`, flushes it to stable storage and closes
// it.
Result<void> WriteSyncAndClose(UniqueFd fd, const std::string& path, std::string_view content) {
  // One write may take fewer bytes than asked: after 4 of 10 bytes the view holds the last 6.
  // Empty content skips the loop but is still synced and closed.
  while (!content.empty()) {
    const ssize_t written = ::write(fd.get(), content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return Fail(PathError("write", path, errno));
    }
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::fsync(fd.get()) != 0) return Fail(PathError("sync", path, errno));
  // Closed here and not by the destructor, so that an error reported only at close still fails the
  // write.
  if (const int error = fd.Close(); error != 0) return Fail(PathError("close", path, error));
  return {};
}

// Removes a file of a folder on destruction unless released.
class FileRemoval {
 public:
  FileRemoval(const Folder& folder, std::string name) : folder_(folder), name_(std::move(name)) {}
  // A copy would remove the file even after the original was released.
  FileRemoval(const FileRemoval&) = delete;
  FileRemoval& operator=(const FileRemoval&) = delete;
  ~FileRemoval() {
    if (!name_.empty()) ::unlinkat(folder_.descriptor(), name_.c_str(), 0);
  }
  void Release() { name_.clear(); }

 private:
  // Held by reference: the folder must outlive the guard.
  const Folder& folder_;
  // Empty once released, which is what the destructor tests.
  std::string name_;
};

struct TemporaryFile {
  std::string name;
  UniqueFd fd;
};

// A new file in `folder`, named after `name`.
Result<TemporaryFile> CreateTemporaryFile(const Folder& folder, std::string_view name) {
  const std::string prefix = std::string(name) + std::string(kTemporaryInfix);
  std::random_device random;
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    std::string candidate = prefix + std::to_string(random());
    const int fd = CreatePrivateFile(folder, candidate);
    if (fd >= 0) return TemporaryFile{std::move(candidate), UniqueFd(fd)};
    // Only a taken name is worth another number; any other error ends the search at once.
    if (errno != EEXIST) return Fail(PathError("createtemp", folder.PathOf(prefix) + "*", errno));
  }
  return Fail(PathError("createtemp", folder.PathOf(prefix) + "*", EEXIST));
}

// Whether `entry` is a name that CreateTemporaryFile makes for `name`.
bool IsTemporaryName(std::string_view entry, std::string_view name) {
  // For the name "a", "a.tmp.12" matches, while "a.tmp.", "a.tmp.1x" and "ab.tmp.1" do not.
  if (!entry.starts_with(name)) return false;
  entry.remove_prefix(name.size());
  if (!entry.starts_with(kTemporaryInfix)) return false;
  entry.remove_prefix(kTemporaryInfix.size());
  return !entry.empty() && std::ranges::all_of(entry, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

Result<void> WriteNewFile(const std::string& path, std::string_view content) {
  const Result<Folder> folder = Folder::Open(FolderOf(path));
  if (!folder) return Fail(folder.error());
  const std::string name = std::filesystem::path(path).filename();
  const int fd = CreatePrivateFile(*folder, name);
  if (fd < 0) {
    if (errno == EEXIST) return Fail(Error(fmt::format("file already exists: {}", Quote(path))));
    return Fail(PathError("open", path, errno));
  }
  // Armed only after the create succeeded, so a file that was there before is not removed on the
  // EEXIST path.
  FileRemoval removal(*folder, name);
  if (auto written = WriteSyncAndClose(UniqueFd(fd), path, content); !written) return written;
  // The sync of the file does not cover its entry in the folder, so the guard stays armed until
  // the folder is flushed too.
  if (auto synced = folder->Sync(); !synced) return synced;
  removal.Release();
  return {};
}

Result<void> ReplaceFile(const Folder& folder, std::string_view name, std::string_view content) {
  Result<TemporaryFile> temporary = CreateTemporaryFile(folder, name);
  if (!temporary) return Fail(temporary.error());
  const std::string temporary_path = folder.PathOf(temporary->name);
  FileRemoval removal(folder, temporary->name);
  if (auto written = WriteSyncAndClose(std::move(temporary->fd), temporary_path, content); !written) {
    return written;
  }
  // renameat needs a terminated string, which a string_view does not promise.
  const std::string file(name);
  if (::renameat(folder.descriptor(), temporary->name.c_str(), folder.descriptor(), file.c_str()) != 0) {
    return Fail(PathError("rename", temporary_path + " " + folder.PathOf(name), errno));
  }
  removal.Release();
  return {};
}

void RemoveTemporaryFiles(const Folder& folder, std::string_view name) {
  // The listing reads through a descriptor of its own.
  const int listing = ::openat(folder.descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  // closedir also closes the descriptor beneath, so it is closed by hand only when fdopendir
  // failed.
  const std::unique_ptr<DIR, int (*)(DIR*)> entries(::fdopendir(listing), ::closedir);
  if (!entries) {
    ::close(listing);
    return;
  }
  while (const dirent* entry = ::readdir(entries.get())) {
    if (!IsTemporaryName(entry->d_name, name)) continue;
    struct stat info{};
    // Without following links, a symbolic link is judged as itself and skipped as not regular.
    if (::fstatat(folder.descriptor(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) {
      continue;
    }
    ::unlinkat(folder.descriptor(), entry->d_name, 0);
  }
}

}  // namespace qavo
