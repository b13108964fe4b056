#include "fabric/links/gateway_link_connection_status.h"

namespace qavo::fabric {
namespace {

std::string_view UpText(const GatewayLinkPortStatus& end) { return end.Up() ? "up" : "down"; }

}  // namespace

bool GatewayLinkPortStatus::Up() const {
  return Status.ready() == yorngrpc::GatewayLinkStatus::GW_LINK_READY_STATE_UP && Status.link_fail_count() < 2;
}

bool GatewayLinkConnectionStatus::Up() const { return X.Up() && Y.Up(); }

std::string GatewayLinkConnectionStatus::String() const {
  return fmt::format("({}) {}:{} -- {}:{} ({})", UpText(X), X.GwLinkPort.AgentID(), X.GwLinkPort.PortChassisEnumID(),
                     Y.GwLinkPort.PortChassisEnumID(), Y.GwLinkPort.AgentID(), UpText(Y));
}

}  // namespace qavo::fabric
