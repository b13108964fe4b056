// AutoDiscoveryService is the operation list of agent autodiscovery, as the
// service layer uses it: agents announce themselves by UDP multicast
// (announcement.h) on the network interfaces the server's options name, and
// the service lists the ones it has heard lately. Discovery is advisory: it
// adds nothing to the controller's inventory of agents.
//
// The server's start-up calls Start once with the configured interface
// names (a failure ends the start-up) and Stop once at shutdown; the
// ListDiscoveredAgents handler lists the registry. AutoDiscoveryServiceImpl
// (auto_discovery_service_impl.h) is the implementation.
//
// Thread-safety: every operation may be called from any thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error/error.h"
#include "discovery/discovered_agent.h"

namespace qavo::discovery {

class AutoDiscoveryService {
 public:
  virtual ~AutoDiscoveryService() = default;

  // Copies of the agents heard, in the order they were first heard.
  virtual std::vector<DiscoveredAgent> ListDiscoveredAgents() const = 0;
  // Starts listening on the interfaces named; no names start nothing. Fails
  // for a name the host has no interface of, when none of the interfaces
  // has an IPv4 address, and when the service has been started before.
  virtual Result<void> Start(const std::vector<std::string>& interfaces) = 0;
  // Stops listening; the agents heard stay listed.
  virtual void Stop() = 0;
};

using AutoDiscoveryServicePtr = std::unique_ptr<AutoDiscoveryService>;

}  // namespace qavo::discovery
