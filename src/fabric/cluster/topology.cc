/*
 * Gives topologies their names by handing the header's value-indexed tables to NameOf, one
 * overload for each enum.
 */
#include "fabric/cluster/topology.h"

#include "fabric/cluster/enum_names.h"

namespace qavo::fabric {

std::string_view String(GatewayLinkDomainTopology topology) { return NameOf(GatewayLinkDomainTopologyStr, topology); }

std::string_view String(QcuLinkDomainTopology topology) { return NameOf(QcuLinkDomainTopologyStr, topology); }

}  // namespace qavo::fabric
