/*
 * Runs agent autodiscovery from start to shutdown. Start picks the usable interfaces, starts a
 * multicast listener that is given the registry, and launches a thread that removes stale entries
 * from it. ListDiscoveredAgents reads the same registry, and Stop ends the listener before the
 * cleanup thread. mu_ serializes these three calls, but the cleanup thread works without it.
 */
#include "discovery/auto_discovery_service_impl.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <utility>

#include "discovery/announcement.h"
#include "logging/logger_impl.h"

namespace qavo::discovery {

// registry_ is built from the member logger_, so logger_ has to be declared before it.
AutoDiscoveryServiceImpl::AutoDiscoveryServiceImpl(const LoggerPtr& logger, AutoDiscoveryTimings timings,
                                                   std::size_t max_entries)
    : logger_(NewFromLogger(logger, "component", "auto_discovery_service")),
      main_logger_(NewFromLogger(logger, "component", "main")),
      timings_(timings),
      registry_(logger_, max_entries) {}

// The cleanup thread uses this object, so it must be joined before the members go away.
AutoDiscoveryServiceImpl::~AutoDiscoveryServiceImpl() { Stop(); }

std::vector<DiscoveredAgent> AutoDiscoveryServiceImpl::ListDiscoveredAgents() const {
  const std::lock_guard lock(mu_);
  return registry_.ListEntries();
}

Result<void> AutoDiscoveryServiceImpl::Start(const std::vector<std::string>& interfaces) {
  if (interfaces.empty()) return {};
  const std::lock_guard lock(mu_);
  main_logger_->Notice("starting");
  // listening_ doubles as the mark of an earlier start. Stop leaves it filled, so a start after a
  // stop is refused too, while a start that failed in the interface choice leaves it empty and can
  // be tried again.
  if (!listening_.empty()) {
    const Error err("autodiscovery service already running. Cannot run more than one instances");
    main_logger_->Error("failed_to_start_agent_autodiscovery_service", "what", err);
    return Fail(err);
  }
  Result<std::vector<NetworkInterface>> chosen = ChooseListeningInterfaces(interfaces);
  if (!chosen) return Fail(chosen.error());
  if (chosen->empty()) {
    const Error err(fmt::format("no valid IP addresses found in interface(s) {}", fmt::join(interfaces, ",")));
    main_logger_->Warn("aborting_auto_discovery_start", "what", err);
    return Fail(err);
  }
  listening_ = std::move(*chosen);
  listener_ = MulticastListener::Start(listening_, kAnnouncementGroup, logger_, registry_, timings_.receive_timeout);
  cleanup_ = std::jthread([this](const std::stop_token& stop) { CleanUp(stop); });
  main_logger_->Notice("started", "number_of_listeners", listening_.size());
  return {};
}

Result<std::vector<NetworkInterface>> AutoDiscoveryServiceImpl::ChooseListeningInterfaces(
    const std::vector<std::string>& names) const {
  // One name that cannot be looked up fails the whole choice, whereas an address that does not
  // parse is logged and skipped.
  std::vector<NetworkInterface> chosen;
  for (const std::string& name : names) {
    const LoggerPtr logger = NewFromLogger(main_logger_, "processing_ifc", name);
    Result<NetworkInterface> ifc = LookUpNetworkInterface(name);
    if (!ifc) {
      logger->Error("failed_to_start_agent_autodiscovery_service", "what", ifc.error());
      return Fail(ifc.error());
    }
    bool ipv4 = false;
    bool ipv6 = false;
    for (const std::string& address : ifc->addresses) {
      if (!IsCidrAddress(address)) {
        logger->Error("could_not_parse_cidr_addr", "addr", address);
        continue;
      }
      ipv4 = ipv4 || IsIPv4(address);
      ipv6 = ipv6 || IsIPv6(address);
      // Both families are known, so the remaining addresses cannot change the outcome.
      if (ipv4 && ipv6) break;
    }
    if (!ipv4 && !ipv6) {
      logger->Warn("no_valid_ip_addr_found_for_net_interface", "what",
                   "Autodiscovery service will not start for this interface");
    }
    // An interface with IPv6 addresses only is passed over without a word.
    if (ipv4) chosen.push_back(std::move(*ifc));
  }
  return chosen;
}

// Must not take mu_: Stop holds it while joining this thread, and the two would wait for each
// other forever.
void AutoDiscoveryServiceImpl::CleanUp(const std::stop_token& stop) {
  const LoggerPtr logger = NewFromLogger(logger_, "operation", "registry_cleanup");
  logger->Notice("started", "cleanup_interval_seconds",
                 std::chrono::duration<double>(timings_.cleanup_interval).count(),
                 "cleaning_entries_older_than_seconds", timings_.entry_max_age.count());
  // Local to this thread; the mutex is there because the condition variable's wait needs a lock.
  std::mutex mu;
  std::condition_variable_any wake;
  std::unique_lock lock(mu);
  // Nothing but the stop signal wakes the wait before its time is up.
  while (true) {
    registry_.CleanupStaleEntries(timings_.entry_max_age);
    // The predicate is always false, so the wait ends on the interval or on a stop request, and
    // the check below tells which. The first cleanup runs right at the start, before any wait.
    static_cast<void>(wake.wait_for(lock, stop, timings_.cleanup_interval, [] { return false; }));
    if (stop.stop_requested()) break;
  }
  logger->Notice("stopped");
}

void AutoDiscoveryServiceImpl::Stop() {
  const std::lock_guard lock(mu_);
  // The join below makes the thread no longer joinable, so a second call, such as the destructor's
  // after an explicit Stop, returns here.
  if (!cleanup_.joinable()) return;  // never started, or stopped already
  main_logger_->Notice("stopping");
  if (listener_ != nullptr) listener_->Stop();
  listener_.reset();
  // The request wakes the waiting thread, so the join does not sit out the rest of a cleanup
  // interval.
  cleanup_.request_stop();
  cleanup_.join();
  main_logger_->Notice("stopped");
}

AutoDiscoveryServicePtr NewAutoDiscoverServiceImpl(const LoggerPtr& logger) {
  return std::make_unique<AutoDiscoveryServiceImpl>(logger);
}

}  // namespace qavo::discovery
