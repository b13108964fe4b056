/*
 * Translates between the protocol's topology values and text. The two directions are not inverses:
 * the display functions give capitals and accept any value, while the lookups take lower-case
 * names and refuse unknown ones.
 */
#include "cli/cluster/topology_names.h"

#include "qavoadmin.pb.h"

namespace qavo::cli {

std::string_view GetGWTopologyTypeStr(yorngrpc::GatewayLinkDomainTopologyType topology) {
  switch (topology) {
    case yorngrpc::GWLD_TT_LOOPED:
      return "LOOPED";
    case yorngrpc::GWLD_TT_SWITCHED:
      return "SWITCHED";
    // Covers the undefined value and any number without a case above, so a caller gets printable
    // text for every value.
    default:
      return "UNDEFINED";
  }
}

std::string_view GetQcuLinkDomTopologyTypeStr(yorngrpc::QcuLinkDomainTopologyType topology) {
  switch (topology) {
    case yorngrpc::QCULD_TT_MESH:
      return "MESH";
    case yorngrpc::QCULD_TT_TORUS:
      return "TORUS";
    default:
      return "UNDEFINED";
  }
}

// Undefined is a valid answer and differs from nullopt, so callers must test the optional itself.
std::optional<yorngrpc::QcuLinkDomainTopologyType> QcuLinkDomainTopologyByName(std::string_view name) {
  if (name.empty()) return yorngrpc::QCULD_TT_UNDEFINED;
  if (name == "mesh" || name == "ladder") return yorngrpc::QCULD_TT_MESH;
  if (name == "torus" || name == "hamster") return yorngrpc::QCULD_TT_TORUS;
  return std::nullopt;
}

std::optional<yorngrpc::GatewayLinkDomainTopologyType> GatewayTopologyByName(std::string_view name) {
  if (name.empty()) return yorngrpc::GWLD_TT_UNDEFINED;
  if (name == "looped") return yorngrpc::GWLD_TT_LOOPED;
  if (name == "switched") return yorngrpc::GWLD_TT_SWITCHED;
  return std::nullopt;
}

}  // namespace qavo::cli
