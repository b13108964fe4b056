/*
 * Opens a folder as a descriptor, flushes its entries through that descriptor, and creates a
 * folder where none exists.
 */
#include "base/folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/join_path.h"
#include "base/path_error.h"

namespace qavo {
Result<Folder> Folder::Open(std::string path) {
  // O_DIRECTORY makes the call fail on anything but a folder, and O_CLOEXEC keeps the descriptor
  // out of programs started by exec.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(PathError("open", path, errno));
  return Folder(std::move(path), std::make_shared<const UniqueFd>(fd));
}

std::string Folder::PathOf(std::string_view name) const { return JoinPath({path_, name}); }

Result<void> Folder::Sync() const {
  if (::fsync(descriptor()) != 0) return Fail(PathError("sync", path_, errno));
  return {};
}

Result<bool> EnsureFolder(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    if (!S_ISDIR(info.st_mode)) return Fail(Error(fmt::format("{} is not a directory", path)));
    return false;
  }
  // Here false means "not examined", for example when a parent denies access; just a missing path
  // goes on to mkdir.
  if (errno != ENOENT) return false;
  if (::mkdir(path.c_str(), 0700) != 0) return Fail(Error(fmt::format("failed to create directory: {}", path)));
  return true;
}

}  // namespace qavo
