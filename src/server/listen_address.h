// The addresses the controller's gRPC server listens on, turned from the
// forms the options take into the forms gRPC takes.
//
// A TCP address is "host:port", or ":port" for every interface. A Unix
// socket is a file path, relative to the working directory or absolute.
// gRPC refuses socket paths of more than 107 characters although the kernel
// takes 108; such a path is reached through the socket's folder, held open,
// as /proc/self/fd/<folder>/<name>.
//
// Thread-safety: plain functions and a move-only value.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qavo {

// The gRPC form of the TCP address `address`.
std::string TcpListenAddress(std::string_view address);

class UnixSocketAddress {
 public:
  // The address of the socket at `path`. Fails when the path cannot be made
  // absolute or, for a long path, when its folder cannot be opened.
  static Result<UnixSocketAddress> Of(std::string_view path);

  UnixSocketAddress(UnixSocketAddress&& other) noexcept;
  UnixSocketAddress& operator=(UnixSocketAddress&&) = delete;
  ~UnixSocketAddress();

  // The socket's absolute path.
  const std::filesystem::path& path() const { return path_; }
  // What gRPC listens on: "unix:" and a path; valid while this object lives.
  const std::string& grpc_address() const { return grpc_address_; }

 private:
  UnixSocketAddress(std::filesystem::path path, std::string grpc_address, int folder_fd)
      : path_(std::move(path)), grpc_address_(std::move(grpc_address)), folder_fd_(folder_fd) {}

  std::filesystem::path path_;
  std::string grpc_address_;
  int folder_fd_;  // the open folder of a long path, else -1
};

}  // namespace qavo
