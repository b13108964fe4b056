/*
 * Chooses the form of a socket path by its length: up to 107 it is used as given, at 108 it is
 * rewritten to go through its opened folder, and beyond that it is refused.
 */
#include "base/os/unix_socket_address.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

namespace qavo {
namespace {

// The longest socket path gRPC and the kernel's socket address take.
constexpr std::size_t kSocketAddressPathLimit = 107;

}  // namespace

Result<UnixSocketAddress> UnixSocketAddress::OfAbsolute(std::filesystem::path path) {
  std::string text = path.string();
  if (text.size() > kUnixSocketPathLimit) {
    return Fail(Error(fmt::format("socket path {} is longer than {} characters", text, kUnixSocketPathLimit)));
  }
  if (text.size() <= kSocketAddressPathLimit) return UnixSocketAddress(std::move(path), std::move(text), UniqueFd());

  const std::filesystem::path folder = path.parent_path();
  // O_PATH is enough to name the folder and needs no read permission on it.
  UniqueFd folder_fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder_fd.valid()) return Fail(Error("open " + folder.string() + ": " + std::strerror(errno)));
  std::string system_path = "/proc/self/fd/" + std::to_string(folder_fd.get()) + "/" + path.filename().string();
  // Moving the UniqueFd keeps the descriptor's number, which is already written into
  // `system_path`.
  return UnixSocketAddress(std::move(path), std::move(system_path), std::move(folder_fd));
}

}  // namespace qavo
