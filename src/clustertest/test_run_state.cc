/*
 * Keeps the cluster ID, state and replies of a run together in one status message, with the error
 * beside it, so that GetStatus can copy them under a single lock. Each setter touches only its own
 * part. Setting a new state therefore leaves old replies and an old error in place until they are
 * reset.
 */
#include "clustertest/test_run_state.h"

namespace qavo {

void TestRunState::SetClusterID(const std::string& cluster_id) {
  const std::lock_guard lock(mu_);
  results_.set_cluster_id(cluster_id);
}

std::string TestRunState::GetClusterID() const {
  const std::lock_guard lock(mu_);
  return results_.cluster_id();
}

void TestRunState::SetState(yorngrpc::TestClusterState state) {
  const std::lock_guard lock(mu_);
  results_.set_test_state(state);
}

yorngrpc::TestClusterState TestRunState::GetState() const {
  const std::lock_guard lock(mu_);
  return results_.test_state();
}

void TestRunState::SetResults(std::vector<yorngrpc::TestClusterReply> replies) {
  const std::lock_guard lock(mu_);
  // Cleared first, because the loop appends and would otherwise add to the replies of an earlier
  // run.
  results_.clear_test_cluster_reply();
  for (yorngrpc::TestClusterReply& reply : replies) *results_.add_test_cluster_reply() = std::move(reply);
}

void TestRunState::ResetResults() {
  const std::lock_guard lock(mu_);
  results_.clear_test_cluster_reply();
}

void TestRunState::SetError(Error error) {
  const std::lock_guard lock(mu_);
  error_ = std::move(error);
}

std::optional<Error> TestRunState::GetError() const {
  const std::lock_guard lock(mu_);
  return error_;
}

void TestRunState::ResetError() {
  const std::lock_guard lock(mu_);
  error_.reset();
}

TestClusterRunStatus TestRunState::GetStatus() const {
  const std::lock_guard lock(mu_);
  TestClusterRunStatus status{.reply = results_, .error = std::nullopt};
  // An error held during a run stays stored, and GetError still returns it; only this copy leaves
  // it out.
  if (results_.test_state() != yorngrpc::TCS_RUNNING) status.error = error_;
  return status;
}

}  // namespace qavo
