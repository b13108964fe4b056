/*
 * Converts between listen options and address values: parsing yields a host and port or an error,
 * and the value then renders itself for display or for gRPC and tells whether it is local. Nothing
 * here opens a listening socket or looks up a host name.
 */
#include "server/serving/listen_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/os/host_port.h"
#include "model/startup_errors.h"

namespace qavo {

std::string TcpListenAddress::Text() const {
  return host.empty() ? fmt::format(":{}", port) : JoinHostPort(host, std::to_string(port));
}

std::string TcpListenAddress::GrpcAddress() const {
  // An empty host with port 80 becomes "[::]:80".
  return JoinHostPort(host.empty() ? "::" : host, std::to_string(port));
}

bool TcpListenAddress::IsLoopback() const {
  if (host == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  // Other names, and the empty host, count as not loopback.
  return false;
}

Result<TcpListenAddress> ParseTcpListenAddress(std::string_view address) {
  const Result<HostPort> split = SplitHostPort(address);
  if (!split) return Fail(Error(fmt::format("listen tcp: {}", split.error().message())));
  int port = 0;
  if (!split->port.empty()) {
    const std::string_view text = split->port;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    // Parsing stops at the first non-digit, so "80x" is caught by the end check, while "-1" parses
    // and fails the range.
    if (error != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535) {
      return Fail(Error(fmt::format("listen tcp: address {}: invalid port: want a number from 0 to 65535", address)));
    }
  }
  return TcpListenAddress{.host = split->host, .port = port};
}

Result<UnixSocketAddress> ListenSocketAddress(std::string_view path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) return Fail(Error(fmt::format("socket path {}: {}", path, error.message())));
  const std::string text = absolute.string();
  // The limit applies to the absolute form, so a short relative path can fail in a deep working
  // directory.
  if (text.size() > kUnixSocketPathLimit) return Fail(NewLinuxSocketPathTooLong(text, text.size()));
  return UnixSocketAddress::OfAbsolute(std::move(absolute));
}

}  // namespace qavo
