/*
 * Keeps the heard agents in one vector, searched from the front. Add refreshes a match, drops a
 * newcomer when the vector is full, or appends it. CleanupStaleEntries makes room again and
 * re-arms the warning about drops, which Add gives once.
 */
#include "discovery/discovery_registry.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <utility>

#include "base/text/time_text.h"
#include "logging/logger_impl.h"

namespace qavo::discovery {

AutoDiscoveryRegistry::AutoDiscoveryRegistry(LoggerPtr logger, std::size_t max_entries)
    : logger_(NewFromLogger(logger, "subcomponent", "registry")), max_entries_(max_entries) {}

void AutoDiscoveryRegistry::Add(const DiscoveredAgent& agent) {
  const std::lock_guard lock(mu_);
  // The entries' operator== would not do here: it also compares the time and the interface.
  const auto known = std::ranges::find_if(
      entries_, [&](const DiscoveredAgent& entry) { return entry.ip == agent.ip && entry.port == agent.port; });
  if (known != entries_.end()) {
    if (known->network_interface != agent.network_interface) {
      logger_->Warn("skipping_entry_update", "what", "received existing entry from different network interface",
                    "agent", AgentAddress(agent), "entry_added_from_interface", known->network_interface,
                    "entry_received_from_interface", agent.network_interface);
    }
    logger_->Debug4("updating_entry", "agent", fmt::format("{} ({})", AgentAddress(agent), agent.network_interface),
                    "new_last_seen_time", LogTimestamp(agent.last_seen));
    known->last_seen = agent.last_seen;
    return;
  }
  // Checked after the search, so known agents are still refreshed when the list is full.
  if (entries_.size() >= max_entries_) {
    // exchange returns the old value: false for the first drop, which is logged, and true for
    // those after it.
    if (!std::exchange(dropping_, true)) {
      logger_->Warn("dropping_new_entry", "what", "autodiscovery registry is full", "agent", AgentAddress(agent),
                    "network_interface", agent.network_interface, "max_entries", max_entries_);
    }
    return;
  }
  logger_->Debug4("adding_new_entry", "agent", AgentAddress(agent), "network_interface", agent.network_interface);
  entries_.push_back(agent);
}

std::vector<DiscoveredAgent> AutoDiscoveryRegistry::ListEntries() const {
  const std::lock_guard lock(mu_);
  return entries_;
}

void AutoDiscoveryRegistry::CleanupStaleEntries(std::chrono::seconds max_age) {
  // Read before the lock, so an entry added during the wait may be newer than `now`; its age is
  // then negative and it stays.
  const auto now = std::chrono::system_clock::now();
  const std::lock_guard lock(mu_);
  const auto removed = std::ranges::remove_if(entries_, [&](const DiscoveredAgent& entry) {
    // With a limit of 300 s, an age of 299 s stays and one of exactly 300 s goes.
    if (now - entry.last_seen < max_age) return false;
    logger_->Debug4("removing_entry", "agent", AgentAddress(entry), "last_seen_seconds_ago",
                    entry.SecondsSinceLastSeen(now));
    return true;
  });
  // Must come before the erase, which invalidates the iterators in `removed`. If nothing was
  // removed, a full list is still full and the flag stays set.
  if (!removed.empty()) dropping_ = false;
  entries_.erase(removed.begin(), removed.end());
}

}  // namespace qavo::discovery
