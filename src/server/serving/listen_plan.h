// Where the TCP listeners of a run listen.
//
// Outside secure mode every caller is served as an administrator, without
// authentication. So when the server is not in secure mode and the
// administrator's address was not chosen explicitly (by option,
// environment or file), its listener binds the loopback addresses only,
// at the default address's port: 127.0.0.1, and ::1 where the host has
// IPv6. An address that was chosen is served as given; when it is not a
// loopback address and the server is not in secure mode, the start-up
// logs a warning.
//
// Thread-safety: pure functions.
#pragma once

#include <vector>

#include "base/error/error.h"
#include "logging/logger.h"
#include "server/serving/listen_address.h"
#include "server/startup/server_settings.h"

namespace qavo {

// The addresses of the administrator's TCP listener. Fails for an address
// that does not parse.
Result<std::vector<TcpListenAddress>> AdminListenAddresses(const ServerSettings& settings, bool host_has_ipv6);

// The address of the user-only listener; none when listen-user is empty.
Result<std::vector<TcpListenAddress>> UserListenAddresses(const ServerSettings& settings);

// Logs the warning "serving_without_authentication" for each address that
// other machines can reach while the server is not in secure mode.
void WarnOfOpenListeners(const Logger& logger, const ServerSettings& settings, std::string_view service,
                         const std::vector<TcpListenAddress>& addresses);

}  // namespace qavo
