// AutoDiscoveryRegistry is the list of agents that autodiscovery has heard,
// in the order in which they were first heard. An announcement of a known
// agent (same address and port) refreshes its last-seen time; entries not
// heard for the age limit are dropped by the cleanup.
//
// Any host on a listening interface can announce, so the list is bounded:
// once it holds `max_entries`, announcements of new agents are dropped
// until the cleanup makes room. The first one dropped after the list became
// full is logged ("dropping_new_entry"); the rest are not, so that a flood
// of announcements cannot flood the log.
//
// Thread-safety: every method may be called from any thread; one mutex
// guards the list. Entries are handed out as copies.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <vector>

#include "discovery/discovered_agent.h"
#include "logging/logger.h"

namespace qavo::discovery {

// A few thousand agents: far more than a fabric's machines.
inline constexpr std::size_t kMaxDiscoveredAgents = 4096;

class AutoDiscoveryRegistry {
 public:
  explicit AutoDiscoveryRegistry(LoggerPtr logger, std::size_t max_entries = kMaxDiscoveredAgents);

  // Adds the agent, or refreshes the last-seen time of the entry with its
  // address and port; such an entry keeps the interface it was first heard
  // on.
  void Add(const DiscoveredAgent& agent);
  // Copies of the entries, in registry order.
  std::vector<DiscoveredAgent> ListEntries() const;
  // Drops the entries last heard `max_age` ago or earlier.
  void CleanupStaleEntries(std::chrono::seconds max_age);

 private:
  const LoggerPtr logger_;
  const std::size_t max_entries_;
  mutable std::mutex mu_;
  std::vector<DiscoveredAgent> entries_;  // guarded by mu_
  // Whether an announcement was dropped since the list last had room;
  // guarded by mu_.
  bool dropping_ = false;
};

}  // namespace qavo::discovery
