// ConfigType is the sync configuration type of a partition: how the
// hardware sync signals of its QCUs and gateways are wired. The client API
// carries it as SyncType, with other numbers and an undefined value; the
// translations below are the only way between the two.
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "base/error/error.h"

namespace yorngrpc {
enum SyncType : int;  // the client API's, qavouser.proto
}  // namespace yorngrpc

namespace qavo::fabric {

enum class ConfigType : std::int32_t {
  ConfigTypeY2Compatible = 0,
  ConfigTypeIndependentRails = 1,
  ConfigTypeKepNativeDefault = 2,
  ConfigTypeKepNativeReplicatedPipeline = 3,
};
using enum ConfigType;

// The four types in order (command-line completion).
inline constexpr std::array<ConfigType, 4> ConfigTypes = {ConfigTypeY2Compatible, ConfigTypeIndependentRails,
                                                          ConfigTypeKepNativeDefault,
                                                          ConfigTypeKepNativeReplicatedPipeline};

// "Y2_COMPATIBLE", "INDEPENDENT_RAILS", "KEP_NATIVE_DEFAULT",
// "KEP_NATIVE_REPLICATED_PIPELINE"; "?" for any other value.
std::string_view String(ConfigType type);
// "y2-compatible", "independent-rails", "kep-native-default",
// "kep-native-repgraph"; "?" for any other value.
std::string_view UserFriendlyString(ConfigType type);

// The client API's SyncType of a type; ST_UNDEFINED for an unlisted value.
yorngrpc::SyncType ToPartitionSpecSyncType(ConfigType type);

// The type a request or stored definition asks for. Without
// `reconfigurable` an undefined sync type means KEP-native default; a
// reconfigurable partition takes only the Y2-compatible type.
Result<ConfigType> ToConfigType(yorngrpc::SyncType sync_type, bool reconfigurable);

}  // namespace qavo::fabric
