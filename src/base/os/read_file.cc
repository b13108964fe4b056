/*
 * Reads until the system reports the end instead of asking for a size first, so /proc files, which
 * report a size of zero, also come back whole.
 */
#include "base/os/read_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/error/path_error.h"
#include "base/os/unique_fd.h"

namespace qavo {

Result<std::string> ReadFile(const std::string& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return Fail(PathError("open", path, errno));
  std::string content;
  char buffer[16 * 1024];
  for (;;) {
    const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
    if (count == 0) return content;
    if (count < 0) {
      if (errno == EINTR) continue;
      // The error takes errno before `fd` is destroyed, whose close could change it.
      return Fail(PathError("read", path, errno));
    }
    content.append(buffer, static_cast<size_t>(count));
  }
}

}  // namespace qavo
