#include "schema/test_cluster_type_names.h"

#include <array>
#include <utility>

#include "qavoadmin.pb.h"

namespace qavo {

std::string_view GetTestClusterTypeStr(int type) {
  static constexpr std::array<std::pair<int, std::string_view>, 8> kNames{{
      {yorngrpc::TCT_SYNC_LINK, "Sync-Link"},
      {yorngrpc::TCT_LINK_TRAINING, "QCU-Link"},
      {yorngrpc::TCT_TRAFFIC, "Traffic"},
      {yorngrpc::TCT_GW_LINK, "GW-Link"},
      {yorngrpc::TCT_VERSIONS, "Version"},
      {yorngrpc::TCT_QCUCL_CABLING, "Cabling"},
      {yorngrpc::TCT_PFC_SETTINGS, "PFC-settings"},
      {yorngrpc::TCT_GW_TRAFFIC, "GW Traffic"},
  }};
  for (const auto& [number, name] : kNames) {
    if (number == type) return name;
  }
  return "undefined";
}

}  // namespace qavo
