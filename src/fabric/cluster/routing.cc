/*
 * Names the two kinds of routing and translates them between the fabric model and the client API.
 * Names come from tables indexed by the model value, while translations are switches, one for each
 * kind and direction. A value outside the lists gets the name "?" or a failed Result, never a
 * neighbouring routing.
 */
#include "fabric/cluster/routing.h"

#include <fmt/format.h>

#include "fabric/cluster/enum_names.h"
#include "qavouser.pb.h"
#include "schema/enum_text.h"

namespace qavo::fabric {
namespace {

// Entry k names the enumerator of value k, so the order must follow the enum: RINGSWNC is 2 and
// reads the third entry. An enumerator without an entry would be named "?".
constexpr std::array<std::string_view, 4> kQcuLinkDomainRoutingNames = {"DNC", "SWNC", "RINGSWNC", "BTNC"};
constexpr std::array<std::string_view, 3> kGatewayRoutingNames = {"DGWR", "GWRING", "SWRING"};
constexpr std::array<std::string_view, 3> kGatewayRoutingUserNames = {"default", "ring", "swring"};

}  // namespace

std::string_view String(QcuLinkDomainRouting routing) { return NameOf(kQcuLinkDomainRoutingNames, routing); }

std::string_view String(GatewayRouting routing) { return NameOf(kGatewayRoutingNames, routing); }

std::string_view UserFriendlyString(GatewayRouting routing) { return NameOf(kGatewayRoutingUserNames, routing); }

Result<yorngrpc::QcuLinkRoutingType> ToProtoType(QcuLinkDomainRouting routing) {
  switch (routing) {
    case QcuLinkDomainRouting::DNC:
      return yorngrpc::QRT_DNC;
    case QcuLinkDomainRouting::SWNC:
      return yorngrpc::QRT_SWNC;
    case QcuLinkDomainRouting::RINGSWNC:
      return yorngrpc::QRT_RINGSWNC;
    case QcuLinkDomainRouting::BTNC:
      return yorngrpc::QRT_BTNC;
  }
  // Reached only by a value that is none of the enumerators, for which String gives "?", so the
  // message ends in that sign.
  return Fail(Error(fmt::format("unknown qculink routing type: {}", String(routing))));
}

Result<yorngrpc::GatewayRoutingType> ToProtoType(GatewayRouting routing) {
  switch (routing) {
    case GatewayRouting::DGWR:
      return yorngrpc::GRT_DEFAULT;
    case GatewayRouting::GWRING:
      return yorngrpc::GRT_RING;
    case GatewayRouting::SWRING:
      return yorngrpc::GRT_SWRING;
  }
  return Fail(Error(fmt::format("unknown gateway routing type: {}", String(routing))));
}

Result<QcuLinkDomainRouting> GetQldRoutingTypeFromSpec(yorngrpc::QcuLinkRoutingType routing) {
  switch (routing) {
    case yorngrpc::QRT_DNC:
      return QcuLinkDomainRouting::DNC;
    case yorngrpc::QRT_SWNC:
      return QcuLinkDomainRouting::SWNC;
    case yorngrpc::QRT_RINGSWNC:
      return QcuLinkDomainRouting::RINGSWNC;
    case yorngrpc::QRT_BTNC:
      return QcuLinkDomainRouting::BTNC;
    // The undefined value and unlisted numbers both leave the switch here and share the error
    // below.
    default:
      break;
  }
  return Fail(Error(fmt::format("invalid qculink routing type: {}", EnumText(routing))));
}

Result<GatewayRouting> GetGwRoutingTypeFromSpec(yorngrpc::GatewayRoutingType routing) {
  switch (routing) {
    case yorngrpc::GRT_DEFAULT:
      return GatewayRouting::DGWR;
    case yorngrpc::GRT_RING:
      return GatewayRouting::GWRING;
    case yorngrpc::GRT_SWRING:
      return GatewayRouting::SWRING;
    default:
      // The undefined value is not read as GRT_DEFAULT: a stored definition has to name the
      // default routing explicitly.
      break;
  }
  return Fail(Error(fmt::format("invalid gateway routing type: {}", EnumText(routing))));
}

}  // namespace qavo::fabric
