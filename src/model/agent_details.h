// AgentDetails is what the controller knows of one agent: its identifier,
// platform, platform attributes and the host:port of its gRPC endpoint. The
// agent connection fills in the platform and attributes from each of the
// agent's information replies while partition operations, health loops,
// cluster tests and API handlers read them.
//
// A copy is made field by field under the record's lock and shares that
// lock, as the record's users expect of a value: a later change of the
// original (a rename, a new platform) does not show through the copy, and
// the copy's changes do not show through the original. Clone makes a record
// with a lock of its own and checks its attributes again.
//
// Thread-safety: the methods may be called from any thread. Reads take the
// lock shared, changes take it exclusively; SetPlatformAndAttrs changes
// both fields in one step, so no reader sees one without the other. Copying
// a record takes its lock shared; assigning to a record, like destroying
// it, needs the caller to know that no other thread uses that record.
#pragma once

#include <memory>
#include <shared_mutex>
#include <string>

#include "base/error/error.h"
#include "model/agent_id.h"
#include "model/platform.h"
#include "model/platform_attributes.h"

namespace qavo {

struct CheckedAgentDetails;

class AgentDetails {
 public:
  // A new record with a new lock, whose attributes are checked by the rule
  // of `platform`. The record is complete even when the check fails.
  static CheckedAgentDetails New(AgentID id, qavo::Platform platform, AttributeMap attributes, std::string address);

  AgentDetails(const AgentDetails& other);
  AgentDetails(AgentDetails&& other) noexcept;
  AgentDetails& operator=(const AgentDetails& other);
  AgentDetails& operator=(AgentDetails&& other) noexcept;
  ~AgentDetails() = default;

  AgentID ID() const;
  std::string Address() const;
  qavo::Platform Platform() const;
  // The check of the current attributes.
  Result<void> IsValid() const;

  void SetID(AgentID id);
  void SetPlatform(qavo::Platform platform);
  // Replaces the attributes without checking them: the caller checks first.
  void SetPlatformAttrs(PlatformAttributes attributes);
  // Both of the above in one change.
  void SetPlatformAndAttrs(qavo::Platform platform, PlatformAttributes attributes);

  // An independent record with the same fields, its attributes checked
  // again by the rule of its current platform.
  CheckedAgentDetails Clone() const;

 private:
  AgentDetails(AgentID id, qavo::Platform platform, PlatformAttributes attributes, std::string address);
  // A copy of `other`, whose lock the caller holds.
  AgentDetails(const AgentDetails& other, const std::shared_lock<std::shared_mutex>& other_lock);

  // Never null; shared by copies, so that it guards each copy's fields.
  std::shared_ptr<std::shared_mutex> mutex_;
  AgentID id_;
  qavo::Platform platform_;
  PlatformAttributes attributes_;
  std::string address_;
};

// A new record and the check of its attributes.
struct CheckedAgentDetails {
  AgentDetails details;
  Result<void> check;
};

}  // namespace qavo
