#include "schema/test_cluster_type_names.h"

#include <gtest/gtest.h>

#include "qavoadmin.pb.h"

namespace qavo {
namespace {

TEST(TestClusterTypeNamesTest, NamesEveryTypeAndUndefinedOutside) {
  const struct {
    int type;
    std::string_view name;
  } cases[] = {
      {yorngrpc::TCT_SYNC_LINK, "Sync-Link"},
      {yorngrpc::TCT_LINK_TRAINING, "QCU-Link"},
      {yorngrpc::TCT_TRAFFIC, "Traffic"},
      {yorngrpc::TCT_GW_LINK, "GW-Link"},
      {yorngrpc::TCT_VERSIONS, "Version"},
      {yorngrpc::TCT_QCUCL_CABLING, "Cabling"},
      {yorngrpc::TCT_PFC_SETTINGS, "PFC-settings"},
      {yorngrpc::TCT_GW_TRAFFIC, "GW Traffic"},
      {yorngrpc::TCT_UNDEFINED, "undefined"},
      {9, "undefined"},
      {-1, "undefined"},
  };
  for (const auto& c : cases) EXPECT_EQ(GetTestClusterTypeStr(c.type), c.name) << c.type;
}

}  // namespace
}  // namespace qavo
