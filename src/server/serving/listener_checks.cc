/*
 * Tries with plain sockets what gRPC is about to do, so that a failure carries the system's
 * reason. For a Unix socket, ClaimSocketPath has to run before CheckUnixListenable, because a bind
 * fails on any file already at the path. The TCP check and the IPv6 probe go through the same
 * TryBind, which closes its socket before returning. A passed check reserves nothing: another
 * process can still take the port or path before gRPC binds it.
 */
#include "server/serving/listener_checks.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "base/os/unique_fd.h"
#include "base/text/quote.h"

namespace qavo {
namespace {

std::string Reason(int error_number) { return std::system_category().message(error_number); }

sockaddr_un UnixAddressOf(const UnixSocketAddress& address) {
  sockaddr_un unix_address{};
  unix_address.sun_family = AF_UNIX;
  // Copies at most one byte less than the array, so the zeroed last byte still ends the string. A
  // longer path is cut without an error, which is why CheckUnixListenable compares the length
  // itself.
  std::strncpy(unix_address.sun_path, address.system_path().c_str(), sizeof unix_address.sun_path - 1);
  return unix_address;
}

// The errno of binding a new socket of `family` to `address`, 0 on success.
// SO_REUSEADDR, as gRPC sets it, so that connections of an earlier run
// still closing do not count as a busy port.
int TryBind(int family, int socket_type, const sockaddr* address, socklen_t length) {
  const UniqueFd fd(::socket(family, socket_type | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return errno;
  const int yes = 1;
  const int no = 0;
  if (family != AF_UNIX) ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  // With this off, a bind to [::] claims the IPv4 port as well, so a port busy on IPv4 alone is
  // noticed.
  if (family == AF_INET6) ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
  // The result is computed before the destructor of fd closes the socket, so closing cannot change
  // the errno returned. Closing frees a TCP port but leaves the file of a Unix socket, which the
  // caller must unlink.
  return ::bind(fd.get(), address, length) == 0 ? 0 : errno;
}

}  // namespace

Result<void> ClaimSocketPath(const UnixSocketAddress& address) {
  const std::string& path = address.system_path();
  struct stat status{};
  // lstat judges the path itself: a symbolic link is refused as not being a socket, even when it
  // points to one.
  if (::lstat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) return {};
    return Fail(Error(fmt::format("listen unix {}: {}", address.path().string(), Reason(errno))));
  }
  if (!S_ISSOCK(status.st_mode)) {
    return Fail(Error(fmt::format("listen unix {}: the path names a file that is not a socket; it is left as it is",
                                  address.path().string())));
  }
  const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return Fail(Error(fmt::format("socket: {}", Reason(errno))));
  const sockaddr_un unix_address = UnixAddressOf(address);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&unix_address), sizeof unix_address) == 0) {
    return Fail(
        Error(fmt::format("listen unix {}: another server is listening on this socket", address.path().string())));
  }
  // Only a refused connection shows that nobody listens. Other errors, such as EACCES for a socket
  // this user may not write to, prove nothing, so the file stays.
  if (errno != ECONNREFUSED) {
    return Fail(Error(fmt::format("listen unix {}: cannot tell whether a server listens on this socket: {}",
                                  address.path().string(), Reason(errno))));
  }
  // Nobody listens: the socket of a server that did not stop in order.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return Fail(Error(fmt::format("remove {}: {}", Quote(address.path().string()), Reason(errno))));
  }
  return {};
}

Result<void> CheckUnixListenable(const UnixSocketAddress& address) {
  const sockaddr_un unix_address = UnixAddressOf(address);
  // The terminating zero needs a byte too: where sun_path has 108 bytes, as on Linux, 107
  // characters pass and 108 are refused.
  if (address.system_path().size() >= sizeof unix_address.sun_path) {
    return Fail(Error(fmt::format("listen unix {}: {}", address.path().string(), Reason(ENAMETOOLONG))));
  }
  const int error =
      TryBind(AF_UNIX, SOCK_STREAM, reinterpret_cast<const sockaddr*>(&unix_address), sizeof unix_address);
  if (error != 0) return Fail(Error(fmt::format("listen unix {}: {}", address.path().string(), Reason(error))));
  ::unlink(address.system_path().c_str());
  return {};
}

Result<void> CheckTcpListenable(const TcpListenAddress& address) {
  if (address.host.empty()) {
    sockaddr_in6 any6{};
    any6.sin6_family = AF_INET6;
    any6.sin6_addr = in6addr_any;
    any6.sin6_port = htons(static_cast<std::uint16_t>(address.port));
    int error = TryBind(AF_INET6, SOCK_STREAM, reinterpret_cast<const sockaddr*>(&any6), sizeof any6);
    // Only a host without IPv6 falls back to IPv4. An error such as a busy port is final, and is
    // reported as it came from the first bind.
    if (error == EAFNOSUPPORT) {
      sockaddr_in any4{};
      any4.sin_family = AF_INET;
      any4.sin_addr.s_addr = htonl(INADDR_ANY);
      // Already in network byte order, so it is copied without htons.
      any4.sin_port = any6.sin6_port;
      error = TryBind(AF_INET, SOCK_STREAM, reinterpret_cast<const sockaddr*>(&any4), sizeof any4);
    }
    if (error == 0) return {};
    return Fail(Error(fmt::format("listen tcp {}: {}", address.Text(), Reason(error))));
  }

  addrinfo hints{};
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(address.port);
  // EAI_SYSTEM means that the cause is in errno; the other codes have their own texts from
  // gai_strerror.
  if (const int looked_up = ::getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found); looked_up != 0) {
    return Fail(Error(fmt::format("listen tcp {}: lookup {}: {}", address.Text(), address.host,
                                  looked_up == EAI_SYSTEM ? Reason(errno) : ::gai_strerror(looked_up))));
  }
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);
  // gRPC listens when it can bind any of the addresses a name resolves to.
  int first_error = 0;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    const int error = TryBind(entry->ai_family, entry->ai_socktype, entry->ai_addr, entry->ai_addrlen);
    if (error == 0) return {};
    if (first_error == 0) first_error = error;
  }
  return Fail(Error(fmt::format("listen tcp {}: {}", address.Text(), Reason(first_error))));
}

// The port stays 0, so the system picks a free one and a busy port cannot pass for missing IPv6.
bool HostHasIPv6Loopback() {
  sockaddr_in6 loopback{};
  loopback.sin6_family = AF_INET6;
  loopback.sin6_addr = in6addr_loopback;
  return TryBind(AF_INET6, SOCK_STREAM, reinterpret_cast<const sockaddr*>(&loopback), sizeof loopback) == 0;
}

void RemoveSocketFile(const UnixSocketAddress& address) {
  struct stat status{};
  // The type is checked so that a regular file now at the path survives. Failures are ignored.
  if (::lstat(address.system_path().c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) {
    ::unlink(address.system_path().c_str());
  }
}

}  // namespace qavo
