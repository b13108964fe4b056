// The names of partition settings as users type them on the command line
// and as listings show them: QCU-Link routings, gateway routings and sync
// types in, and display names of routings, sync types, ready states and
// operation states out.
//
// A parser compares the lower-cased text with its accepted names; the empty
// text yields 0, the value that lets the controller choose. A display name
// of an unknown value, 0 included, is "UNDEFINED".
//
// Thread-safety: pure functions.
#pragma once

#include <string_view>

#include "base/error/error.h"

namespace yorngrpc {
enum QcuLinkRoutingType : int;
enum GatewayRoutingType : int;
enum SyncType : int;
enum PartitionReadyState : int;
enum PartitionOperationState : int;
}  // namespace yorngrpc

namespace qavo::cli {

Result<yorngrpc::QcuLinkRoutingType> GetQcuLinkRoutingTypeFromStr(std::string_view name);
Result<yorngrpc::GatewayRoutingType> GetGWRoutingTypeFromStr(std::string_view name);
Result<yorngrpc::SyncType> GetSyncTypeFromStr(std::string_view name);

std::string_view GetGWRoutingTypeStr(yorngrpc::GatewayRoutingType type);
std::string_view GetQcuLinkRoutingTypeStr(yorngrpc::QcuLinkRoutingType type);
std::string_view GetSyncTypeStr(yorngrpc::SyncType type);
std::string_view GetPartitionReadyStateStr(yorngrpc::PartitionReadyState state);
std::string_view GetPartitionOperationStateStr(yorngrpc::PartitionOperationState state);

}  // namespace qavo::cli
