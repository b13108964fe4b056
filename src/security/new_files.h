// NewFiles is the set of files that one operation adds to the certificate
// tree. Each file is created write-only, exclusively and with mode 0600: it
// never replaces an existing file and is never made through a symbolic link.
//
// An operation that succeeds flushes the files and their folders before it
// says so (Sync). An operation that fails part-way must not leave half a
// credential behind:
// unless the operation calls Keep, the set removes every file it created
// when it is destroyed. It removes only those files, never one that existed
// before, and never a folder.
//
// Thread-safety: used by one operation on one thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.h"
#include "base/os/folder.h"
#include "base/os/unique_fd.h"

namespace qavo {

class NewFiles {
 public:
  NewFiles() = default;
  NewFiles(const NewFiles&) = delete;
  NewFiles& operator=(const NewFiles&) = delete;
  ~NewFiles();

  // Creates the file `name` in `folder` and returns it open for writing;
  // fails with "open <path>: <reason>", e.g. when the file exists.
  Result<UniqueFd> Create(const Folder& folder, std::string_view name);

  // Flushes every folder that received one of the files to stable storage,
  // so that their names survive a power loss; the writer of each file
  // flushes its content. Fails with "sync <folder>: <reason>".
  Result<void> Sync() const;

  // Keeps every file created so far: the operation succeeded.
  void Keep() { created_.clear(); }

 private:
  struct CreatedFile {
    Folder folder;
    std::string name;
  };
  std::vector<CreatedFile> created_;
};

}  // namespace qavo
