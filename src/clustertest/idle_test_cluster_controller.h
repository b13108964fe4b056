// The cluster-test run controller of a build without cluster tests: it
// never runs a test. Its status is that of a controller before its first
// run, a start is refused as not implemented, and there is never anything
// to stop.
//
// Thread-safety: stateless; any operation from any thread.
#pragma once

#include "clustertest/test_cluster_controller.h"

namespace qavo {

TestClusterControllerPtr NewIdleTestClusterController();

}  // namespace qavo
