// The address of a Unix socket in the forms the operating system and gRPC
// take, for listening and connecting alike. The kernel keeps at most 108
// characters of an absolute socket path, gRPC at most 107; a path of 108 is
// reached through its folder, held open, as /proc/self/fd/<folder>/<name>.
//
// Thread-safety: a move-only value.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "base/error/error.h"
#include "base/os/unique_fd.h"

namespace qavo {

// The longest absolute path a Unix socket can have.
inline constexpr std::size_t kUnixSocketPathLimit = 108;

class UnixSocketAddress {
 public:
  // The address of the socket at the absolute path `path`. Fails when the
  // path is longer than kUnixSocketPathLimit (callers refuse such paths
  // first, with their own texts) or, for a path of 108, when its folder
  // cannot be opened.
  static Result<UnixSocketAddress> OfAbsolute(std::filesystem::path path);

  UnixSocketAddress(UnixSocketAddress&& other) noexcept = default;
  UnixSocketAddress& operator=(UnixSocketAddress&&) = delete;

  // The socket's absolute path.
  const std::filesystem::path& path() const { return path_; }
  // The path to give system calls (bind, connect, stat, chmod, unlink):
  // the absolute path, or its /proc/self/fd form; valid while this lives.
  const std::string& system_path() const { return system_path_; }
  // What gRPC listens on or connects to: "unix:" and the system path.
  std::string GrpcAddress() const { return "unix:" + system_path_; }

 private:
  UnixSocketAddress(std::filesystem::path path, std::string system_path, UniqueFd folder)
      : path_(std::move(path)), system_path_(std::move(system_path)), folder_(std::move(folder)) {}

  std::filesystem::path path_;
  std::string system_path_;
  UniqueFd folder_;  // the open folder of a path of 108, else none
};

}  // namespace qavo
