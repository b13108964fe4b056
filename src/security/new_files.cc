#include "security/new_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>

#include "base/error/path_error.h"

namespace qavo {

NewFiles::~NewFiles() {
  for (const CreatedFile& file : created_) ::unlinkat(file.folder.descriptor(), file.name.c_str(), 0);
}

Result<UniqueFd> NewFiles::Create(const Folder& folder, std::string_view name) {
  const std::string file_name(name);
  const int fd =
      ::openat(folder.descriptor(), file_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(PathError("open", folder.PathOf(name), errno));
  created_.push_back({folder, file_name});
  return UniqueFd(fd);
}

Result<void> NewFiles::Sync() const {
  std::set<std::string> synced;
  for (const CreatedFile& file : created_) {
    if (!synced.insert(file.folder.path()).second) continue;
    if (auto flushed = file.folder.Sync(); !flushed) return flushed;
  }
  return {};
}

}  // namespace qavo
