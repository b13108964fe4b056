/*
 * Turns the settings into the TCP addresses to bind, and logs which of them are open to others.
 * Both address functions parse the configured text first and pass a parse error on unchanged; the
 * warning then works on parsed lists like those they return.
 */
#include "server/serving/listen_plan.h"

namespace qavo {

Result<std::vector<TcpListenAddress>> AdminListenAddresses(const ServerSettings& settings, bool host_has_ipv6) {
  Result<TcpListenAddress> address = ParseTcpListenAddress(settings.listen);
  if (!address) return Fail(address.error());
  if (settings.secure || settings.listen_given) return std::vector{std::move(*address)};
  std::vector<TcpListenAddress> loopback{{.host = "127.0.0.1", .port = address->port}};
  if (host_has_ipv6) loopback.push_back({.host = "::1", .port = address->port});
  return loopback;
}

Result<std::vector<TcpListenAddress>> UserListenAddresses(const ServerSettings& settings) {
  // Tested before parsing, since the parser refuses an empty text for its missing port.
  if (settings.listen_user.empty()) return std::vector<TcpListenAddress>{};
  Result<TcpListenAddress> address = ParseTcpListenAddress(settings.listen_user);
  if (!address) return Fail(address.error());
  return std::vector{std::move(*address)};
}

void WarnOfOpenListeners(const Logger& logger, const ServerSettings& settings, std::string_view service,
                         const std::vector<TcpListenAddress>& addresses) {
  if (settings.secure) return;
  for (const TcpListenAddress& address : addresses) {
    if (address.IsLoopback()) continue;
    logger.Warn("serving_without_authentication", "service", service, "address", address.Text(), "reason",
                "not in secure mode: every caller reaching this address is served as an administrator; use "
                "--secure, or a loopback address");
  }
}

}  // namespace qavo
