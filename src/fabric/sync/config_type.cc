/*
 * Names the sync configuration types and translates them to and from the client API's SyncType.
 * Each type maps to one SyncType, but the way back is not one to one: an undefined sync type also
 * yields a type, and which one depends on whether the partition is reconfigurable.
 */
#include "fabric/sync/config_type.h"

#include <fmt/format.h>

#include "fabric/cluster/enum_names.h"
#include "qavouser.pb.h"
#include "schema/enum_text.h"

namespace qavo::fabric {
namespace {

// Entries stand in the order of the enum's values, 0 to 3, as do the user names below; a new type
// needs an entry in both.
constexpr std::array<std::string_view, 4> kConfigTypeNames = {"Y2_COMPATIBLE", "INDEPENDENT_RAILS",
                                                              "KEP_NATIVE_DEFAULT", "KEP_NATIVE_REPLICATED_PIPELINE"};
constexpr std::array<std::string_view, 4> kConfigTypeUserNames = {"y2-compatible", "independent-rails",
                                                                  "kep-native-default", "kep-native-repgraph"};

}  // namespace

std::string_view String(ConfigType type) { return NameOf(kConfigTypeNames, type); }

std::string_view UserFriendlyString(ConfigType type) { return NameOf(kConfigTypeUserNames, type); }

yorngrpc::SyncType ToPartitionSpecSyncType(ConfigType type) {
  switch (type) {
    case ConfigTypeY2Compatible:
      return yorngrpc::ST_GS2_DEFAULT;
    case ConfigTypeIndependentRails:
      return yorngrpc::ST_GS2_INDEPENDENT_RAILS;
    case ConfigTypeKepNativeDefault:
      return yorngrpc::ST_KEP_NATIVE_DEFAULT;
    case ConfigTypeKepNativeReplicatedPipeline:
      return yorngrpc::ST_KEP_NATIVE_REPLICATED_PIPELINE;
  }
  // Reached only by a value outside the four enumerators, which a cast can produce.
  return yorngrpc::ST_UNDEFINED;
}

Result<ConfigType> ToConfigType(yorngrpc::SyncType sync_type, bool reconfigurable) {
  if (reconfigurable) {
    // An undefined sync type means Y2-compatible here, but KEP-native default when the partition
    // is not reconfigurable.
    if (sync_type == yorngrpc::ST_UNDEFINED || sync_type == yorngrpc::ST_GS2_DEFAULT) return ConfigTypeY2Compatible;
    return Fail(Error(fmt::format("invalid sync type with reconfigurable: reconfigurable does not support {}, only {}",
                                  EnumText(sync_type), EnumText(yorngrpc::ST_GS2_DEFAULT))));
  }
  switch (sync_type) {
    case yorngrpc::ST_UNDEFINED:
    case yorngrpc::ST_KEP_NATIVE_DEFAULT:
      return ConfigTypeKepNativeDefault;
    case yorngrpc::ST_GS2_DEFAULT:
      return ConfigTypeY2Compatible;
    case yorngrpc::ST_GS2_INDEPENDENT_RAILS:
      return ConfigTypeIndependentRails;
    case yorngrpc::ST_KEP_NATIVE_REPLICATED_PIPELINE:
      return ConfigTypeKepNativeReplicatedPipeline;
    // Protobuf enums can carry numbers without a case here; those leave the switch and fail below.
    default:
      break;
  }
  return Fail(Error(fmt::format("invalid sync type: {}", EnumText(sync_type))));
}

}  // namespace qavo::fabric
