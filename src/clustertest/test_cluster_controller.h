// TestClusterController is the operation list of the cluster-test run
// controller as the service layer reaches it: start a run of cluster tests
// in one cluster, stop it, and read the state of the last run. One run at a
// time; a run works in the background on agent connections of its own and
// never on the service layer's fabric core.
//
// The service object makes one controller at start-up; the cluster-test
// handlers call it, and partition creation and cluster removal ask it
// whether a test is running in a cluster.
//
// Thread-safety: the service layer calls every operation under its one
// lock; implementations need not serialise the operations among
// themselves, only against their own background run.
#pragma once

#include <memory>
#include <optional>

#include "base/error/error.h"
#include "fabric/cluster/cluster.h"
#include "model/records.h"
#include "qavoadmin.pb.h"

namespace qavo {

// The last run as the controller reports it: the record (cluster, state,
// the replies of a finished run) and the error of the last run, which may
// come together.
struct TestClusterRunStatus {
  yorngrpc::TestClusterStatusReply reply;
  std::optional<Error> error;
};

class TestClusterController {
 public:
  virtual ~TestClusterController() = default;

  virtual TestClusterRunStatus GetTestStatus() = 0;
  // Starts a run of the tests `request` names in the cluster it names,
  // whose fabric model is `cluster` and whose agents' records are among
  // `agents`. The request's list of tests is replaced by the order in which
  // they run. Returns at once.
  virtual Result<void> StartTest(yorngrpc::TestClusterStartRequest& request, const fabric::Cluster& cluster,
                                 const AgentStates& agents) = 0;
  // Cancels the running test run; it ends in the background.
  virtual Result<void> StopTest() = 0;
  // Ends a run still going on and waits for it; the service object calls
  // it when it stops. Nothing else is called after it.
  virtual void Close() {}
};

using TestClusterControllerPtr = std::unique_ptr<TestClusterController>;

}  // namespace qavo
