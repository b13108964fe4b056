/*
 * Holds folders open by descriptor, creates missing ones and works out the folder and the real
 * path of a file. ResolvedPath tries the whole path first, then the folder given by FolderOf, and
 * falls back to the text it was given.
 */
#include "base/os/folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "base/error/path_error.h"
#include "base/os/join_path.h"

namespace qavo {
namespace {

// The real path of `path`, if it can be resolved.
std::optional<std::string> RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
  return std::string(resolved);
}

}  // namespace

Result<Folder> Folder::Open(std::string path) {
  // O_DIRECTORY refuses anything that is not a folder; O_CLOEXEC closes the descriptor when
  // another program is executed.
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
  struct stat info{};
  if (::stat(path.c_str(), &info) == 0) {
    if (!S_ISDIR(info.st_mode)) return Fail(Error(fmt::format("{} is not a directory", path)));
    return false;
  }
  // A failure other than a missing path gives false without trying mkdir, so false does not prove
  // that the folder exists.
  if (errno != ENOENT) return false;
  if (::mkdir(path.c_str(), 0700) != 0) return Fail(Error(fmt::format("failed to create directory: {}", path)));
  return true;
}

std::string FolderOf(const std::string& path) {
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  // A bare name has an empty parent, which could not be opened or resolved as a path.
  return folder.empty() ? std::string(".") : folder.string();
}

std::string ResolvedPath(const std::string& path) {
  if (std::optional<std::string> file = RealPath(path)) return *std::move(file);
  const std::string name = std::filesystem::path(path).filename();
  // A path ending in a slash, "." or ".." has no entry name to put after a resolved folder, so it
  // is returned as given.
  if (name.empty() || name == "." || name == "..") return path;
  if (const std::optional<std::string> folder = RealPath(FolderOf(path))) return JoinPath({*folder, name});
  return path;
}

}  // namespace qavo
