/*
 * Translates between words and enum numbers with one small table per function. The three parsers
 * hand their table and refusal text to ParseName, which returns the first match or an error. The
 * display functions pass an array to DisplayName, which uses the number as a position. The two
 * directions share no data, so a new enum value needs an entry in each, and a word from a listing
 * need not be accepted as input.
 */
#include "cli/partition/partition_names.h"

#include <initializer_list>
#include <string>
#include <utility>

#include "cli/output/ascii_lower_case.h"
#include "qavouser.pb.h"

namespace qavo::cli {

namespace {

// Lets a caller write its table as nested braces. E cannot be deduced from such a list, so the
// callers of ParseName name it explicitly.
template <typename E>
using NameTable = std::initializer_list<std::pair<std::string_view, E>>;

// The value whose name is `name` in any mix of capitals; the empty name is
// the value 0.
template <typename E>
Result<E> ParseName(std::string_view name, NameTable<E> table, std::string_view invalid) {
  if (name.empty()) return static_cast<E>(0);
  // Only the user's text is lowered, so a table key with a capital in it would never match.
  // "RING-SWNC" becomes "ring-swnc" and finds QRT_RINGSWNC.
  const std::string lower = AsciiLowerCase(name);
  for (const auto& [known, value] : table) {
    if (known == lower) return value;
  }
  return Fail(Error(std::string(invalid)));
}

// The display name of `value` in a table indexed from 1.
template <std::size_t N>
std::string_view DisplayName(int value, const std::string_view (&names)[N]) {
  // N is deduced from the array, so the bound follows the table when a name is added. With three
  // names, 3 reads names[2], while 0 and 4 give "UNDEFINED".
  if (value < 1 || value > static_cast<int>(N)) return "UNDEFINED";
  return names[value - 1];
}

}  // namespace

// A hyphen is not optional by rule: each accepted spelling has its own entry, and "ring_swnc" is
// refused.
Result<yorngrpc::QcuLinkRoutingType> GetQcuLinkRoutingTypeFromStr(std::string_view name) {
  return ParseName<yorngrpc::QcuLinkRoutingType>(name,
                                                 {{"dnc", yorngrpc::QRT_DNC},
                                                  {"swnc", yorngrpc::QRT_SWNC},
                                                  {"btnc", yorngrpc::QRT_BTNC},
                                                  {"ringswnc", yorngrpc::QRT_RINGSWNC},
                                                  {"ring-swnc", yorngrpc::QRT_RINGSWNC}},
                                                 "invalid qculink routing type");
}

Result<yorngrpc::GatewayRoutingType> GetGWRoutingTypeFromStr(std::string_view name) {
  return ParseName<yorngrpc::GatewayRoutingType>(name,
                                                 {{"default", yorngrpc::GRT_DEFAULT},
                                                  {"ring", yorngrpc::GRT_RING},
                                                  {"swring", yorngrpc::GRT_SWRING},
                                                  {"sw-ring", yorngrpc::GRT_SWRING},
                                                  {"switched", yorngrpc::GRT_SWRING}},
                                                 "invalid gw routing type");
}

Result<yorngrpc::SyncType> GetSyncTypeFromStr(std::string_view name) {
  return ParseName<yorngrpc::SyncType>(
      name,
      {{"generic", yorngrpc::ST_GS2_DEFAULT},
       {"y2-compatible", yorngrpc::ST_GS2_DEFAULT},
       {"pingpong", yorngrpc::ST_GS2_INDEPENDENT_RAILS},
       {"ping-pong", yorngrpc::ST_GS2_INDEPENDENT_RAILS},
       {"independent-rails", yorngrpc::ST_GS2_INDEPENDENT_RAILS},
       {"kepnative", yorngrpc::ST_KEP_NATIVE_DEFAULT},
       {"kep-native", yorngrpc::ST_KEP_NATIVE_DEFAULT},
       {"kepnative-default", yorngrpc::ST_KEP_NATIVE_DEFAULT},
       {"kep-native-default", yorngrpc::ST_KEP_NATIVE_DEFAULT},
       {"kepnative-repgraph", yorngrpc::ST_KEP_NATIVE_REPLICATED_PIPELINE},
       {"kep-native-repgraph", yorngrpc::ST_KEP_NATIVE_REPLICATED_PIPELINE},
       {"kepnative-replicated-pipeline", yorngrpc::ST_KEP_NATIVE_REPLICATED_PIPELINE},
       {"kep-native-replicated-pipeline", yorngrpc::ST_KEP_NATIVE_REPLICATED_PIPELINE}},
      "invalid sync type");
}

// The order of the names is the numeric order of the enum from 1, here and in the functions below;
// a name inserted in the middle would relabel every later value.
std::string_view GetGWRoutingTypeStr(yorngrpc::GatewayRoutingType type) {
  static constexpr std::string_view kNames[] = {"DEFAULT", "RING", "SWRING"};
  return DisplayName(type, kNames);
}

std::string_view GetQcuLinkRoutingTypeStr(yorngrpc::QcuLinkRoutingType type) {
  static constexpr std::string_view kNames[] = {"DNC", "SWNC", "BTNC", "RINGSWNC"};
  return DisplayName(type, kNames);
}

// These words differ from what GetSyncTypeFromStr accepts: "INDEPENDENT_RAILS" has an underscore
// where the parser wants a hyphen.
std::string_view GetSyncTypeStr(yorngrpc::SyncType type) {
  static constexpr std::string_view kNames[] = {"DEFAULT", "INDEPENDENT_RAILS", "KEP_NATIVE_DEFAULT",
                                                "KEP_NATIVE_REPLICATED_PIPELINE"};
  return DisplayName(type, kNames);
}

std::string_view GetPartitionReadyStateStr(yorngrpc::PartitionReadyState state) {
  static constexpr std::string_view kNames[] = {"PENDING", "ACTIVE", "REMOVED", "ERROR"};
  return DisplayName(state, kNames);
}

// FAILED is the fifth name and so belongs to value 5; a value of 6 would show as "UNDEFINED".
std::string_view GetPartitionOperationStateStr(yorngrpc::PartitionOperationState state) {
  static constexpr std::string_view kNames[] = {"IDLE", "CREATING", "REMOVING", "RESETTING", "FAILED"};
  return DisplayName(state, kNames);
}

}  // namespace qavo::cli
