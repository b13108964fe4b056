// The result records of the cluster tests: each fabric test's outcome as
// the client API's TestClusterResult (summary, pass and failure counts, and
// the failure lines the administrator tool shows).
//
// Thread-safety: pure functions.
#pragma once

#include <vector>

#include "clustertest/checks/cluster_cabling_check.h"
#include "clustertest/checks/cluster_pfc_check.h"
#include "clustertest/checks/cluster_versions_check.h"
#include "clustertest/traffic/cluster_gw_traffic_check.h"
#include "fabric/links/gateway_link_connection_status.h"
#include "fabric/links/qcu_link_result.h"
#include "fabric/links/sync_link.h"
#include "qavoadmin.pb.h"

namespace qavo {

yorngrpc::TestClusterResult SyncLinkTestRecord(const fabric::SyncLinks& failed, const fabric::SyncLinks& passed);
yorngrpc::TestClusterResult LinkTrainingTestRecord(const std::vector<fabric::QcuLinkResult>& failed,
                                                   const std::vector<fabric::QcuLinkResult>& passed);
yorngrpc::TestClusterResult GwLinkTestRecord(const std::vector<fabric::GatewayLinkConnectionStatus>& failed,
                                             const std::vector<fabric::GatewayLinkConnectionStatus>& passed);
yorngrpc::TestClusterResult VersionsTestRecord(const VersionsTestResult& result);
yorngrpc::TestClusterResult CablingTestRecord(const CablingTestResult& result);
yorngrpc::TestClusterResult PfcSettingsTestRecord(const PfcSettingsTestResult& result);
// The record of a gateway traffic test on a cluster of fewer than two
// QCU-link domains, which has no pairs to test.
yorngrpc::TestClusterResult SkippedGwTrafficTestRecord();
// A pair with an error or a failed status fails, with a line naming its
// machines and then the error's text or a line per failed QCU.
yorngrpc::TestClusterResult GwTrafficTestRecord(const std::vector<GwTrafficRunResult>& results);

}  // namespace qavo
