/*
 * Finds a link end's configuration by narrowing from agent to hardware id to link id, and reports
 * a miss at any of these levels with one error that prints the port.
 */
#include "fabric/requests/qcu_link_config_lookup.h"

#include <fmt/format.h>

namespace qavo::fabric {
namespace {

// The port's fields with their names, the agent's as its details read.
std::string PortFieldsText(const QcuLinkPort& port) {
  // Doubled braces print as literal braces in fmt.
  return fmt::format("{{AgentInfo:{{name:{} platform:{} address:{}}} QcuHwID:{} LinkID:{}}}", port.AgentID(),
                     String(port.Platform()), port.agent_info.Address(), port.qcu_hw_id, port.link_id);
}

}  // namespace

Result<QcuLinkEndConfig> GetQcuLinkConfig(const QcuLinkPort& port, const AgentQcuConfigureRequests& requests) {
  if (const auto request = requests.find(port.AgentID()); request != requests.end()) {
    for (const yorngrpc::QcuConfig& qcu : request->second.qcus()) {
      if (qcu.qcu_hw_id() != port.qcu_hw_id) continue;
      for (const yorngrpc::QcuLinkConfig& link : qcu.links()) {
        // The first match wins, and its routing id comes from the enclosing QCU entry, not from
        // the link.
        if (link.id() == port.link_id) return QcuLinkEndConfig{link, qcu.dnc_id()};
      }
    }
  }
  return Fail(Error(fmt::format("failed to get linkconfig for port: {}", PortFieldsText(port))));
}

}  // namespace qavo::fabric
