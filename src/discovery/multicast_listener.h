// MulticastListener receives agent announcements on the listening
// interfaces: one UDP socket bound to the group's port and joined to the
// group on each interface, and a reader thread that adds every announcement
// it can read to the registry. The packet information of each datagram
// names the interface it arrived on; a datagram that arrived on an
// interface that is not listening is dropped. Since one socket holds the
// port, datagrams sent straight to the port of one of the host's addresses
// on a listening interface reach it as well, however many interfaces
// listen.
//
// Each interface logs as a listener of its own ("listening_interface"):
// starting, then started or failed_to_start, and stopping and stopped.
//
// The reader waits at most `receive_timeout` for a datagram before it looks
// for its stop signal again, so Stop returns within about that time.
//
// Thread-safety: Stop and the destructor are called by the owner only; the
// reader thread touches nothing but its socket, its loggers and the
// registry.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/os/unique_fd.h"
#include "discovery/discovery_registry.h"
#include "discovery/network_interfaces.h"
#include "logging/logger.h"

namespace qavo::discovery {

class MulticastListener {
 public:
  // Opens the socket for `group` ("address:port"), joins the group on each
  // of `interfaces` and starts the reader. A group that cannot be resolved
  // or a socket that cannot be set up is logged for every interface
  // ("failed_to_validate_multicast_addr", "failed_to_start") and gives no
  // listener; an interface on which the group cannot be joined is logged
  // ("failed_to_start") and left out. No interface joined: no listener.
  static std::unique_ptr<MulticastListener> Start(const std::vector<NetworkInterface>& interfaces,
                                                  std::string_view group, const LoggerPtr& logger,
                                                  AutoDiscoveryRegistry& registry,
                                                  std::chrono::milliseconds receive_timeout);

  ~MulticastListener();
  MulticastListener(const MulticastListener&) = delete;
  MulticastListener& operator=(const MulticastListener&) = delete;

  // Stops the reader and closes the socket; once is enough.
  void Stop();

 private:
  // A listening interface: its name and the logger tagged with it.
  struct Listening {
    std::string name;
    LoggerPtr logger;
  };

  MulticastListener(UniqueFd socket, std::map<int, Listening> listening, LoggerPtr logger,
                    AutoDiscoveryRegistry& registry);

  void Read(const std::stop_token& stop);
  // Adds the agent that `payload`, received from `from` on `ifc`,
  // announces; a payload that is no announcement is logged.
  void Receive(std::string_view payload, const sockaddr_in& from, const Listening& ifc);

  UniqueFd socket_;
  // The interfaces on which the group was joined, by index.
  const std::map<int, Listening> listening_;
  // For what concerns the socket rather than one interface.
  const LoggerPtr logger_;
  AutoDiscoveryRegistry& registry_;
  std::jthread reader_;
};

}  // namespace qavo::discovery
