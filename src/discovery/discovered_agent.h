// DiscoveredAgent is one agent that announced itself to the controller's
// autodiscovery: the address the announcement came from, the gRPC port it
// named, when it was last heard and on which network interface it was first
// heard. An agent is known by its address and port together.
//
// It prints (fmt "{}") as "10.1.2.3:50051 (last seen 1.25 seconds ago)",
// the age measured when it is printed.
//
// Thread-safety: a plain value.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace qavo::discovery {

struct DiscoveredAgent {
  std::string ip;
  std::uint16_t port = 0;
  std::chrono::system_clock::time_point last_seen;
  std::string network_interface;

  // The seconds from `last_seen` to `now`, as a decimal fraction.
  double SecondsSinceLastSeen(std::chrono::system_clock::time_point now) const;

  friend bool operator==(const DiscoveredAgent&, const DiscoveredAgent&) = default;
};

// The "address:port" by which the log names an agent.
std::string AgentAddress(const DiscoveredAgent& agent);

}  // namespace qavo::discovery

template <>
struct fmt::formatter<qavo::discovery::DiscoveredAgent> : fmt::formatter<std::string_view> {
  auto format(const qavo::discovery::DiscoveredAgent& agent, format_context& ctx) const -> format_context::iterator;
};
