// The cluster-test run controller: runs the tests of one run, one after
// the other, on a background thread against a private fabric core object
// that connects to the cluster's agents with the version check off, and
// keeps the record of the last run (test_run_state.h).
//
// A run ends TCS_STOPPED only when the test in progress returns the
// cancelled agent call's status error itself; any other error ends it
// TCS_FAILED. The final state is set after the private connections are
// closed. Destroying the controller cancels a run still going on and waits
// for its thread.
//
// Thread-safety: as TestClusterController: the operations are called under
// the service layer's lock; the run thread reaches only the state record.
#pragma once

#include <functional>
#include <memory>

#include "base/async/context.h"
#include "clustertest/cluster_test_timings.h"
#include "clustertest/test_cluster_controller.h"
#include "logging/logger.h"
#include "yorn/yorn.h"

namespace qavo {

// Runs one test of a run with the controller's waits and makes its reply,
// or returns the error that ends the run.
using ClusterTestRunner = std::function<Result<yorngrpc::TestClusterReply>(
    const Context& ctx, const Logger& log, Yorn& yorn, const yorngrpc::TestClusterRequest& request,
    const fabric::Cluster& cluster, const ClusterTestTimings& timings)>;

// Makes a run's private fabric core object, with no agents, logging to
// `logger`.
using PrivateYornFactory = std::function<std::unique_ptr<Yorn>(LoggerPtr logger)>;

TestClusterControllerPtr NewTestClusterControllerImpl(LoggerPtr logger, PrivateYornFactory make_yorn,
                                                      ClusterTestRunner run_test, ClusterTestTimings timings = {});

}  // namespace qavo
