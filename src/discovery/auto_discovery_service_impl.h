// AutoDiscoveryServiceImpl listens for agent announcements with a
// MulticastListener on the listening interfaces (those with at least one
// IPv4 address) and keeps the agents heard in an AutoDiscoveryRegistry; a
// cleanup thread drops the agents not heard for five minutes.
//
// The service starts once: after a Start that chose a listening interface,
// every later Start fails, also after Stop. Entries outlive Stop.
//
//   auto discovery = NewAutoDiscoverServiceImpl(logger);
//   if (auto started = discovery->Start(settings.autodiscovery_listen_interfaces); !started) ...
//   ... discovery->ListDiscoveredAgents() ...
//   discovery->Stop();
//
// Thread-safety: every operation may be called from any thread. The
// service's mutex serialises Start, Stop and ListDiscoveredAgents; the
// registry has its own, taken after the service's and by the listeners and
// the cleanup alone. The destructor stops the service.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "discovery/auto_discovery_service.h"
#include "discovery/discovery_registry.h"
#include "discovery/multicast_listener.h"
#include "discovery/network_interfaces.h"
#include "logging/logger.h"

namespace qavo::discovery {

// The fixed waits of autodiscovery; tests shorten them.
struct AutoDiscoveryTimings {
  // How long a listener waits for a datagram before it looks for its stop
  // signal again.
  std::chrono::milliseconds receive_timeout{100};
  std::chrono::milliseconds cleanup_interval{2000};
  // Agents last heard this long ago or earlier are dropped.
  std::chrono::seconds entry_max_age{300};
};

class AutoDiscoveryServiceImpl final : public AutoDiscoveryService {
 public:
  explicit AutoDiscoveryServiceImpl(const LoggerPtr& logger, AutoDiscoveryTimings timings = {},
                                    std::size_t max_entries = kMaxDiscoveredAgents);
  ~AutoDiscoveryServiceImpl() override;
  AutoDiscoveryServiceImpl(const AutoDiscoveryServiceImpl&) = delete;
  AutoDiscoveryServiceImpl& operator=(const AutoDiscoveryServiceImpl&) = delete;

  std::vector<DiscoveredAgent> ListDiscoveredAgents() const override;
  Result<void> Start(const std::vector<std::string>& interfaces) override;
  void Stop() override;

 private:
  // The interfaces of `names` that get a listener, in order.
  Result<std::vector<NetworkInterface>> ChooseListeningInterfaces(const std::vector<std::string>& names) const;
  void CleanUp(const std::stop_token& stop);

  const LoggerPtr logger_;       // "component" "auto_discovery_service"
  const LoggerPtr main_logger_;  // "component" "main", for Start and Stop
  const AutoDiscoveryTimings timings_;

  mutable std::mutex mu_;
  AutoDiscoveryRegistry registry_;
  // The interfaces chosen by the first Start that chose any; never
  // cleared, so that the service is not started twice. Guarded by mu_.
  std::vector<NetworkInterface> listening_;
  // Null when no interface could be listened on. Guarded by mu_.
  std::unique_ptr<MulticastListener> listener_;
  std::jthread cleanup_;  // guarded by mu_
};

// A service that is not started, with an empty registry.
AutoDiscoveryServicePtr NewAutoDiscoverServiceImpl(const LoggerPtr& logger);

}  // namespace qavo::discovery
