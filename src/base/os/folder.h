// A folder on disk held open by its descriptor, so that the files made
// through it (the state file, the certificate tree) land in that very folder
// whatever later happens to its path; the creation of a private folder; and
// the folder and the real path of a file.
//
// Thread-safety: a Folder is immutable once opened; copies share the
// descriptor and may be used from any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error/error.h"
#include "base/os/unique_fd.h"

namespace qavo {

class Folder {
 public:
  // Opens the folder at `path`; fails with "open <path>: <reason>".
  static Result<Folder> Open(std::string path);

  const std::string& path() const { return path_; }
  int descriptor() const { return fd_->get(); }
  // The path of the entry `name` of this folder, as messages name it.
  std::string PathOf(std::string_view name) const;
  // Flushes the folder's entries to stable storage, so that the files
  // created, renamed or removed in it stay so after a power loss; fails
  // with "sync <path>: <reason>".
  Result<void> Sync() const;

 private:
  Folder(std::string path, std::shared_ptr<const UniqueFd> fd) : path_(std::move(path)), fd_(std::move(fd)) {}

  std::string path_;
  std::shared_ptr<const UniqueFd> fd_;
};

// Creates the folder `path` with mode 0700 when nothing exists there (its
// parent must exist): "failed to create directory: <path>" on failure, and
// "<path> is not a directory" when something else exists there. A path that
// cannot be examined for any other reason is left for the next step to
// report. True when the folder was created here.
Result<bool> EnsureFolder(const std::string& path);

// The folder that holds `path`: its parent, or "." for a bare name.
std::string FolderOf(const std::string& path);

// The absolute path of the file at `path` with every symbolic link, "." and
// ".." resolved, so that two paths of one file give the same text: the
// file's own when it exists, else its folder's followed by its name (a file
// yet to be made, or a symbolic link that leads nowhere); `path` unchanged
// when not even its folder can be resolved, for the next step to report.
std::string ResolvedPath(const std::string& path);

}  // namespace qavo
