/*
 * Turns listen options into the addresses gRPC binds to. A TCP address without a host gets the
 * wildcard one; a socket path is made absolute and, when too long for gRPC, is rewritten to go
 * through an open descriptor of its folder, which the resulting object then owns.
 */
#include "server/listen_address.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace qavo {
namespace {

// The longest socket path gRPC accepts.
constexpr std::size_t kGrpcSocketPathLimit = 107;

}  // namespace

std::string TcpListenAddress(std::string_view address) {
  // gRPC wants a host; "[::]" takes both IPv6 and IPv4 callers.
  if (address.starts_with(':')) return "[::]" + std::string(address);
  return std::string(address);
}

Result<UnixSocketAddress> UnixSocketAddress::Of(std::string_view path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) return Fail(Error("socket path " + std::string(path) + ": " + error.message()));
  const std::string text = absolute.string();
  if (text.size() <= kGrpcSocketPathLimit) return UnixSocketAddress(std::move(absolute), "unix:" + text, -1);

  const std::filesystem::path folder = absolute.parent_path();
  // The rewritten address names this descriptor by number, so it resolves only while the
  // descriptor stays open; hence it is kept, not closed here.
  const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(Error("open " + folder.string() + ": " + std::strerror(errno)));
  std::string grpc_address = "unix:/proc/self/fd/" + std::to_string(fd) + "/" + absolute.filename().string();
  return UnixSocketAddress(std::move(absolute), std::move(grpc_address), fd);
}

// Leaves -1 behind, so that the moved-from object's destructor does not close the folder.
UnixSocketAddress::UnixSocketAddress(UnixSocketAddress&& other) noexcept
    : path_(std::move(other.path_)),
      grpc_address_(std::move(other.grpc_address_)),
      folder_fd_(std::exchange(other.folder_fd_, -1)) {}

UnixSocketAddress::~UnixSocketAddress() {
  if (folder_fd_ >= 0) ::close(folder_fd_);
}

}  // namespace qavo
