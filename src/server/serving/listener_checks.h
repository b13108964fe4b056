// Checks the server makes with the operating system before gRPC opens its
// listeners, because gRPC reports a listener it cannot open without the
// operating system's reason, and because gRPC removes any socket file at
// the socket's path, that of a server still running included.
//
// Thread-safety: plain functions; they touch only the paths and ports they
// are given.
#pragma once

#include "base/error/error.h"
#include "server/serving/listen_address.h"

namespace qavo {

// Makes the socket path free for a new server. Nothing there: nothing to
// do. A socket that a server answers on, or a file that is not a socket,
// is left alone and refused. A socket that nobody answers on, left by a
// server that was killed, is removed.
Result<void> ClaimSocketPath(const UnixSocketAddress& address);

// Binds a socket at the free socket path and removes it again; fails with
// "listen unix <path>: <reason>" when it cannot be bound.
Result<void> CheckUnixListenable(const UnixSocketAddress& address);

// Binds a TCP socket to the address and closes it again; fails with
// "listen tcp <address>: <reason>" when no address it names can be bound.
// Like gRPC, an empty host takes IPv6 and IPv4 on one socket where the
// host has IPv6.
Result<void> CheckTcpListenable(const TcpListenAddress& address);

// Whether the host has the IPv6 loopback address.
bool HostHasIPv6Loopback();

// Removes the socket file at the address, if a socket is there.
void RemoveSocketFile(const UnixSocketAddress& address);

}  // namespace qavo
