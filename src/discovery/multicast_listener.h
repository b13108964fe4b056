// MulticastListener receives agent announcements on one network interface:
// a UDP socket bound to the group's port, joined to the group on that
// interface, and a reader thread that adds every announcement it can read
// to the registry. Every listener binds the same port, so each datagram
// reaches every listener's socket; a listener takes only those that arrived
// on its own interface (the packet information of each datagram says
// which). Datagrams sent straight to the port of one of the host's
// addresses on the interface count as well.
//
// The reader waits at most `receive_timeout` for a datagram before it looks
// for its stop signal again, so Stop returns within about that time.
//
// Thread-safety: Stop and the destructor are called by the owner only; the
// reader thread touches nothing but its socket, its logger and the registry.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "base/unique_fd.h"
#include "discovery/discovery_registry.h"
#include "discovery/network_interfaces.h"
#include "logging/logger.h"

namespace qavo::discovery {

class MulticastListener {
 public:
  // Opens the socket for `ifc` and `group` ("address:port") and starts the
  // reader. A group that cannot be resolved or a socket that cannot be set
  // up is logged ("failed_to_validate_multicast_addr", "failed_to_start")
  // and gives no listener.
  static std::unique_ptr<MulticastListener> Start(const NetworkInterface& ifc, std::string_view group,
                                                  const LoggerPtr& logger, AutoDiscoveryRegistry& registry,
                                                  std::chrono::milliseconds receive_timeout);

  ~MulticastListener();
  MulticastListener(const MulticastListener&) = delete;
  MulticastListener& operator=(const MulticastListener&) = delete;

  // Stops the reader and closes the socket; once is enough.
  void Stop();

 private:
  MulticastListener(UniqueFd socket, const NetworkInterface& ifc, LoggerPtr logger, AutoDiscoveryRegistry& registry);

  void Read(const std::stop_token& stop);
  // Adds the agent that `payload`, received from `from` on this listener's
  // interface, announces; a payload that is no announcement is logged.
  void Receive(std::string_view payload, const sockaddr_in& from);

  UniqueFd socket_;
  const std::string interface_;
  const int interface_index_;
  const LoggerPtr logger_;
  AutoDiscoveryRegistry& registry_;
  std::jthread reader_;
};

}  // namespace qavo::discovery
