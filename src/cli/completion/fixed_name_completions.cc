/*
 * Builds completion providers whose candidates are computed once, when the provider is made, and
 * then returned unchanged by each call. The topology lists come from name tables indexed by enum
 * value with one value skipped; the routing and sync type lists come from arrays of enum values
 * turned into names.
 */
#include "cli/completion/fixed_name_completions.h"

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/output/ascii_lower_case.h"
#include "fabric/cluster/routing.h"
#include "fabric/cluster/topology.h"
#include "fabric/sync/config_type.h"

namespace qavo::cli {

namespace {

// A provider that offers `names`, whatever the arguments and the word.
CompletionProvider Offer(std::vector<std::string> names) {
  // The lambda owns the names, so the provider can outlive the function that made it. Each call
  // returns a copy, which leaves the list intact for the next one.
  return [names = std::move(names)](const Command&, std::span<const std::string>, std::string_view) {
    return Completions{names, kCompletionDefault};
  };
}

// The lower-case names of a table indexed by value, but the one at `left_out`.
template <std::size_t N>
std::vector<std::string> LowerCaseNamesBut(const std::array<std::string_view, N>& names, std::size_t left_out) {
  std::vector<std::string> offered;
  for (std::size_t value = 0; value < N; ++value) {
    // `left_out` is compared with the table index, so a table must keep its names in the order of
    // the enum's values.
    if (value != left_out) offered.push_back(AsciiLowerCase(names[value]));
  }
  return offered;
}

}  // namespace

CompletionProvider ListQcuLinkDomainTopologyCompletions() {
  return Offer(LowerCaseNamesBut(fabric::QcuLinkDomainTopologyStr,
                                 static_cast<std::size_t>(fabric::QcuLinkDomainTopology::UNDEFINED)));
}

CompletionProvider ListGatewayLinkDomainTopologyCompletions() {
  return Offer(LowerCaseNamesBut(fabric::GatewayLinkDomainTopologyStr,
                                 static_cast<std::size_t>(fabric::GatewayLinkDomainTopology::LINE)));
}

CompletionProvider ListQcuLinkDomainRoutingCompletions() {
  std::vector<std::string> names;
  for (const fabric::QcuLinkDomainRouting routing : fabric::QcuLinkDomainRoutings) {
    names.push_back(AsciiLowerCase(fabric::String(routing)));
  }
  return Offer(std::move(names));
}

CompletionProvider ListSyncTypeCompletions() {
  std::vector<std::string> names;
  // These names are offered as the model spells them, without lower-casing.
  for (const fabric::ConfigType type : fabric::ConfigTypes) names.emplace_back(fabric::UserFriendlyString(type));
  return Offer(std::move(names));
}

}  // namespace qavo::cli
