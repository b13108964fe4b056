// The addresses the controller's gRPC servers listen on, turned from the
// forms the options take into what the operating system and gRPC take.
//
// A TCP address is "host:port", or ":port" for every interface; the port
// must be a number from 0 to 65535 and an empty port, like 0, picks any
// free one. A Unix socket is a file path, relative to the working directory
// or absolute; its absolute form may have up to 108 characters.
//
// Thread-safety: plain functions and values.
#pragma once

#include <string>
#include <string_view>

#include "base/error/error.h"
#include "base/os/unix_socket_address.h"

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

// The address of the Unix socket at `path`. Fails when the path cannot be
// made absolute, when its absolute form is longer than 108 characters, or,
// for a path of 108, when its folder cannot be opened.
Result<UnixSocketAddress> ListenSocketAddress(std::string_view path);

}  // namespace qavo
