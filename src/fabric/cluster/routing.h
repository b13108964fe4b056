// The two routings of the fabric model: the QCU-link routing inside a
// segment (QcuLinkDomainRouting) and the way the gateways of a partition of
// several segments are chained (GatewayRouting).
//
// A routing is numbered differently in the fabric model, in the agent
// protocol (QcuConfig.Routing) and in the client API (QcuLinkRoutingType,
// GatewayRoutingType), so values cross between them only through the
// translations below, never by a cast. The client API's undefined value has
// no model value: a request that leaves the routing open asks for the
// default (Cluster::GetQculinkRoutingType), a stored definition without
// one is refused (GetQldRoutingTypeFromSpec).
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "base/error/error.h"

namespace yorngrpc {
// The client API's, qavouser.proto.
enum QcuLinkRoutingType : int;
enum GatewayRoutingType : int;
}  // namespace yorngrpc

namespace qavo::fabric {

enum class QcuLinkDomainRouting : std::int32_t {
  DNC = 0,
  SWNC = 1,
  RINGSWNC = 2,
  BTNC = 3,
};

enum class GatewayRouting : std::int32_t {
  DGWR = 0,
  GWRING = 1,
  SWRING = 2,
};

// The four QCU-link routings in the order the tools offer them.
inline constexpr std::array<QcuLinkDomainRouting, 4> QcuLinkDomainRoutings = {
    QcuLinkDomainRouting::DNC, QcuLinkDomainRouting::SWNC, QcuLinkDomainRouting::RINGSWNC, QcuLinkDomainRouting::BTNC};

// "DNC", "SWNC", "RINGSWNC", "BTNC"; "?" for any other value.
std::string_view String(QcuLinkDomainRouting routing);
// "DGWR", "GWRING", "SWRING"; "?" for any other value.
std::string_view String(GatewayRouting routing);
// "default", "ring", "swring"; "?" for any other value.
std::string_view UserFriendlyString(GatewayRouting routing);

// Model to client API; an unlisted value fails with
// "unknown qculink routing type: %v" (respectively "unknown gateway routing
// type: %v").
Result<yorngrpc::QcuLinkRoutingType> ToProtoType(QcuLinkDomainRouting routing);
Result<yorngrpc::GatewayRoutingType> ToProtoType(GatewayRouting routing);

// Client API to model for a stored definition, where the routing must be
// present: any other value, the undefined one included, fails with
// "invalid qculink routing type: %s" (respectively "invalid gateway routing
// type: %s") naming the value.
Result<QcuLinkDomainRouting> GetQldRoutingTypeFromSpec(yorngrpc::QcuLinkRoutingType routing);
Result<GatewayRouting> GetGwRoutingTypeFromSpec(yorngrpc::GatewayRoutingType routing);

}  // namespace qavo::fabric
