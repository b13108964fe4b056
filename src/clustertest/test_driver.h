// The execution of one cluster test of a run: the driver of the test's
// type calls its fabric test on the run's private fabric core object and
// makes the result record; the wrapper times the test and judges it
// (passed exactly when nothing failed). The driver logs the test's start on
// the run's logger; the fabric test logs on the fabric core's own.
//
// Errors of the fabric tests come back unchanged, never wrapped, so that a
// cancelled agent call still reads as the run's stop.
//
// Thread-safety: one call per run thread; the fabric core may be shared.
#pragma once

#include "base/async/context.h"
#include "base/error/error.h"
#include "clustertest/cluster_test_timings.h"
#include "fabric/cluster/cluster.h"
#include "logging/logger.h"
#include "qavoadmin.pb.h"
#include "yorn/yorn.h"

namespace qavo {

// Runs the test `request` names with the waits of `timings` and makes its
// reply: the result record, the type, the duration in seconds and the
// verdict.
Result<yorngrpc::TestClusterReply> RunClusterTestWrapper(const Context& ctx, const Logger& log, Yorn& yorn,
                                                         const yorngrpc::TestClusterRequest& request,
                                                         const fabric::Cluster& cluster,
                                                         const ClusterTestTimings& timings);

// Selects the driver of the request's type and returns its result record;
// a type without a test fails as unknown.
Result<yorngrpc::TestClusterResult> RunTestTypeInCluster(const Context& ctx, const Logger& log, Yorn& yorn,
                                                         const yorngrpc::TestClusterRequest& request,
                                                         const fabric::Cluster& cluster,
                                                         const ClusterTestTimings& timings);

}  // namespace qavo
