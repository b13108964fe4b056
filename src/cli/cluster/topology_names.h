// The names of a cluster's two topologies as the administrator tool shows
// and reads them: display names in capitals ("LOOPED", "MESH", anything
// else "UNDEFINED"), and the exact, case-sensitive names that create
// cluster accepts, where the deprecated "ladder" and "hamster" still stand
// for mesh and torus.
//
// Thread-safety: pure functions.
#pragma once

#include <optional>
#include <string_view>

namespace yorngrpc {
enum GatewayLinkDomainTopologyType : int;
enum QcuLinkDomainTopologyType : int;
}  // namespace yorngrpc

namespace qavo::cli {

std::string_view GetGWTopologyTypeStr(yorngrpc::GatewayLinkDomainTopologyType topology);
std::string_view GetQcuLinkDomTopologyTypeStr(yorngrpc::QcuLinkDomainTopologyType topology);

// "" (undefined), "mesh", "ladder", "torus", "hamster"; nullopt for any
// other name.
std::optional<yorngrpc::QcuLinkDomainTopologyType> QcuLinkDomainTopologyByName(std::string_view name);
// "" (undefined), "looped", "switched"; nullopt for any other name.
std::optional<yorngrpc::GatewayLinkDomainTopologyType> GatewayTopologyByName(std::string_view name);

}  // namespace qavo::cli
