// The addresses the controller's gRPC servers listen on, turned from the
// forms the options take into what the operating system and gRPC take.
//
// A TCP address is "host:port", or ":port" for every interface; the port
// must be a number from 0 to 65535 and an empty port, like 0, picks any
// free one. A Unix socket is a file path, relative to the working directory
// or absolute; its absolute form may have up to 108 characters. The kernel
// and gRPC take at most 107 in a socket address, so a path of 108 is
// reached through its folder, held open, as /proc/self/fd/<folder>/<name>.
//
// Thread-safety: plain functions and values; UnixSocketAddress is move-only.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/unique_fd.h"

namespace qavo {

struct TcpListenAddress {
  std::string host;  // empty for every interface
  int port = 0;      // 0 for any free port

  // "host:port" with an IPv6 host in brackets; ":port" for every interface.
  std::string Text() const;
  // The form gRPC takes: every interface is "[::]".
  std::string GrpcAddress() const;
  // Whether only this machine can connect: "localhost" or a loopback
  // address.
  bool IsLoopback() const;
};

Result<TcpListenAddress> ParseTcpListenAddress(std::string_view address);

class UnixSocketAddress {
 public:
  // The address of the socket at `path`. Fails when the path cannot be made
  // absolute, when its absolute form is longer than 108 characters, or,
  // for a path of 108, when its folder cannot be opened.
  static Result<UnixSocketAddress> Of(std::string_view path);

  UnixSocketAddress(UnixSocketAddress&& other) noexcept = default;
  UnixSocketAddress& operator=(UnixSocketAddress&&) = delete;

  // The socket's absolute path.
  const std::filesystem::path& path() const { return path_; }
  // The path to give system calls (bind, connect, stat, chmod, unlink):
  // the absolute path, or its /proc/self/fd form; valid while this lives.
  const std::string& system_path() const { return system_path_; }
  // What gRPC listens on: "unix:" and the system path.
  std::string GrpcAddress() const { return "unix:" + system_path_; }

 private:
  UnixSocketAddress(std::filesystem::path path, std::string system_path, UniqueFd folder)
      : path_(std::move(path)), system_path_(std::move(system_path)), folder_(std::move(folder)) {}

  std::filesystem::path path_;
  std::string system_path_;
  UniqueFd folder_;  // the open folder of a path of 108, else none
};

}  // namespace qavo
