#include "model/agent_details.h"

#include <mutex>
#include <utility>

namespace qavo {

AgentDetails::AgentDetails(AgentID id, qavo::Platform platform, PlatformAttributes attributes, std::string address)
    : mutex_(std::make_shared<std::shared_mutex>()),
      id_(std::move(id)),
      platform_(platform),
      attributes_(std::move(attributes)),
      address_(std::move(address)) {}

CheckedAgentDetails AgentDetails::New(AgentID id, qavo::Platform platform, AttributeMap attributes,
                                      std::string address) {
  AgentDetails details(std::move(id), platform, PlatformAttributes(platform, std::move(attributes)),
                       std::move(address));
  Result<void> check = details.IsValid();
  return {std::move(details), std::move(check)};
}

AgentDetails::AgentDetails(const AgentDetails& other) : AgentDetails(other, std::shared_lock(*other.mutex_)) {}

AgentDetails::AgentDetails(const AgentDetails& other, const std::shared_lock<std::shared_mutex>&)
    : mutex_(other.mutex_),
      id_(other.id_),
      platform_(other.platform_),
      attributes_(other.attributes_),
      address_(other.address_) {}

// A moved-from record keeps the lock, so that it stays usable.
AgentDetails::AgentDetails(AgentDetails&& other) noexcept
    : mutex_(other.mutex_),  // NOLINT(performance-move-constructor-init): the lock is shared, not moved
      id_(std::move(other.id_)),
      platform_(other.platform_),
      attributes_(std::move(other.attributes_)),
      address_(std::move(other.address_)) {}

AgentDetails& AgentDetails::operator=(const AgentDetails& other) {
  if (this != &other) *this = AgentDetails(other);
  return *this;
}

AgentDetails& AgentDetails::operator=(AgentDetails&& other) noexcept {
  mutex_ = other.mutex_;
  id_ = std::move(other.id_);
  platform_ = other.platform_;
  attributes_ = std::move(other.attributes_);
  address_ = std::move(other.address_);
  return *this;
}

AgentID AgentDetails::ID() const {
  std::shared_lock lock(*mutex_);
  return id_;
}

std::string AgentDetails::Address() const {
  std::shared_lock lock(*mutex_);
  return address_;
}

Platform AgentDetails::Platform() const {
  std::shared_lock lock(*mutex_);
  return platform_;
}

Result<void> AgentDetails::IsValid() const {
  std::shared_lock lock(*mutex_);
  return attributes_.Validate();
}

void AgentDetails::SetID(AgentID id) {
  std::unique_lock lock(*mutex_);
  id_ = std::move(id);
}

void AgentDetails::SetPlatform(qavo::Platform platform) {
  std::unique_lock lock(*mutex_);
  platform_ = platform;
}

void AgentDetails::SetPlatformAttrs(PlatformAttributes attributes) {
  std::unique_lock lock(*mutex_);
  attributes_ = std::move(attributes);
}

void AgentDetails::SetPlatformAndAttrs(qavo::Platform platform, PlatformAttributes attributes) {
  std::unique_lock lock(*mutex_);
  platform_ = platform;
  attributes_ = std::move(attributes);
}

CheckedAgentDetails AgentDetails::Clone() const {
  std::shared_lock lock(*mutex_);
  return New(id_, platform_, attributes_.ToMap(), address_);
}

}  // namespace qavo
