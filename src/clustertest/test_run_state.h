// TestRunState is the record of the last cluster test run: its cluster, its
// state, the replies of a finished run and the run's error. The controller
// writes it from the handlers' thread and from the run's background task;
// the status call hands out copies.
//
// Thread-safety: every method may be called from any thread; each holds the
// record's lock for its own duration only, so a sequence of calls is not
// atomic.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error/error.h"
#include "clustertest/test_cluster_controller.h"
#include "qavoadmin.pb.h"

namespace qavo {

class TestRunState {
 public:
  void SetClusterID(const std::string& cluster_id);
  std::string GetClusterID() const;
  void SetState(yorngrpc::TestClusterState state);
  yorngrpc::TestClusterState GetState() const;
  void SetResults(std::vector<yorngrpc::TestClusterReply> replies);
  void ResetResults();
  void SetError(Error error);
  std::optional<Error> GetError() const;
  void ResetError();

  // A copy of the record, and the stored error unless a run is going on.
  TestClusterRunStatus GetStatus() const;

 private:
  mutable std::mutex mu_;
  yorngrpc::TestClusterStatusReply results_;  // guarded by mu_
  std::optional<Error> error_;                // guarded by mu_
};

}  // namespace qavo
