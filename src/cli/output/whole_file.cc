/*
 * Opens, writes and closes the file in place, and reports the first step that fails; content
 * already written is not rolled back.
 */
#include "cli/output/whole_file.h"

#include <fcntl.h>

#include <cerrno>

#include "base/error/path_error.h"
#include "base/os/unique_fd.h"

namespace qavo::cli {

Result<void> WriteWholeFile(const std::string& path, std::string_view text, ExistingFile existing, mode_t mode) {
  // With O_CREAT, O_EXCL makes the check and the creation one step, so a file that appears
  // meanwhile is refused too.
  const int replace_or_refuse = existing == ExistingFile::kReplace ? O_TRUNC : O_EXCL;
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | replace_or_refuse | O_CLOEXEC, mode));
  if (!file.valid()) return Fail(PathError("open", path, errno));
  if (const int failed = WriteAll(file.get(), text); failed != 0) return Fail(PathError("write", path, failed));
  if (const int failed = file.Close(); failed != 0) return Fail(PathError("close", path, failed));
  return {};
}

}  // namespace qavo::cli
