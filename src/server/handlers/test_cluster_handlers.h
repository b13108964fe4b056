// TestClusterHandlers serves the cluster-test methods of the administrator
// service: start a run in a stored cluster that holds no partition, stop
// it, and read the record of the last run. The runs themselves belong to
// the cluster-test controller.
//
// The store, the fabric core and the controller are the caller's and must
// outlive the handlers.
//
// Thread-safety: none of its own; the service lock runs its methods one at
// a time.
#pragma once

#include "base/async/context.h"
#include "base/error/error.h"
#include "clustertest/test_cluster_controller.h"
#include "logging/logger.h"
#include "model/identifiers.h"
#include "rpc/admin_service_server.h"
#include "server/pipeline/call_logger.h"
#include "storage/storage.h"
#include "yorn/yorn.h"

namespace qavo {

class TestClusterHandlers {
 public:
  // `log` is the server's own logger.
  TestClusterHandlers(Storage& storage, Yorn& yorn, TestClusterController& test_cluster_controller, LoggerPtr log);

  Result<yorngrpc::TestClusterStartReply> TestClusterStart(const Context& ctx,
                                                           const yorngrpc::TestClusterStartRequest& request);
  Result<yorngrpc::TestClusterStopReply> TestClusterStop(const Context& ctx,
                                                         const yorngrpc::TestClusterStopRequest& request);
  Result<yorngrpc::TestClusterStatusReply> TestClusterStatus(const Context& ctx,
                                                             const yorngrpc::TestClusterStatusRequest& request);

 private:
  const Logger& logger(const Context& ctx) const { return CallLoggerOr(ctx, *log_); }

  Storage& storage_;
  Yorn& yorn_;
  TestClusterController& test_cluster_controller_;
  const LoggerPtr log_;
};

// Whether the last cluster-test run is running in `cluster`; logs the error
// "test_running_in_cluster" to `logger` when it is.
bool IsTestRunningInCluster(TestClusterController& test_cluster_controller, const Logger& logger,
                            const ClusterID& cluster);

}  // namespace qavo
