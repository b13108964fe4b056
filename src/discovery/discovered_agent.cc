/*
 * Works out an agent's age and prints it: the formatter reads the clock once, builds the whole
 * line, and passes it to the string_view formatter it inherits from, so a width or alignment
 * applies to the line as a whole.
 */
#include "discovery/discovered_agent.h"

#include "base/text/value_text.h"

namespace qavo::discovery {

double DiscoveredAgent::SecondsSinceLastSeen(std::chrono::system_clock::time_point now) const {
  // Negative when `last_seen` is later than `now`.
  return std::chrono::duration<double>(now - last_seen).count();
}

std::string AgentAddress(const DiscoveredAgent& agent) { return fmt::format("{}:{}", agent.ip, agent.port); }

}  // namespace qavo::discovery

auto fmt::formatter<qavo::discovery::DiscoveredAgent>::format(const qavo::discovery::DiscoveredAgent& agent,
                                                              format_context& ctx) const -> format_context::iterator {
  const double age = agent.SecondsSinceLastSeen(std::chrono::system_clock::now());
  return fmt::formatter<std::string_view>::format(
      fmt::format("{} (last seen {} seconds ago)", qavo::discovery::AgentAddress(agent), qavo::ValueText(age)), ctx);
}
