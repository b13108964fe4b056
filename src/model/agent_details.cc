#include "model/agent_details.h"

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace qavo {

struct AgentDetails::State {
  State(AgentID id, qavo::Platform platform, PlatformAttributes attributes, std::string address)
      : id(std::move(id)), platform(platform), attributes(std::move(attributes)), address(std::move(address)) {}

  mutable std::shared_mutex mutex;
  AgentID id;
  qavo::Platform platform;
  PlatformAttributes attributes;
  std::string address;
};

CheckedAgentDetails AgentDetails::New(AgentID id, qavo::Platform platform, AttributeMap attributes,
                                      std::string address) {
  AgentDetails details(std::make_shared<State>(std::move(id), platform,
                                               PlatformAttributes(platform, std::move(attributes)),
                                               std::move(address)));
  Result<void> check = details.IsValid();
  return {std::move(details), std::move(check)};
}

AgentID AgentDetails::ID() const {
  std::shared_lock lock(state_->mutex);
  return state_->id;
}

std::string AgentDetails::Address() const {
  std::shared_lock lock(state_->mutex);
  return state_->address;
}

Platform AgentDetails::Platform() const {
  std::shared_lock lock(state_->mutex);
  return state_->platform;
}

Result<void> AgentDetails::IsValid() const {
  std::shared_lock lock(state_->mutex);
  return state_->attributes.Validate();
}

void AgentDetails::SetID(AgentID id) {
  std::unique_lock lock(state_->mutex);
  state_->id = std::move(id);
}

void AgentDetails::SetPlatform(qavo::Platform platform) {
  std::unique_lock lock(state_->mutex);
  state_->platform = platform;
}

void AgentDetails::SetPlatformAttrs(PlatformAttributes attributes) {
  std::unique_lock lock(state_->mutex);
  state_->attributes = std::move(attributes);
}

CheckedAgentDetails AgentDetails::Clone() const {
  std::shared_lock lock(state_->mutex);
  return New(state_->id, state_->platform, state_->attributes.ToMap(), state_->address);
}

}  // namespace qavo
