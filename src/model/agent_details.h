// AgentDetails is what the controller knows of one agent: its identifier,
// platform, platform attributes and the host:port of its gRPC endpoint. The
// agent connection fills in the platform and attributes from each of the
// agent's information replies while partition operations, health loops,
// cluster tests and API handlers read them.
//
// Copies of an AgentDetails are handles to one record: they share its
// fields and its reader/writer lock, so a change made through one is seen
// through all. Clone makes an independent record with a lock of its own.
//
// Thread-safety: every method may be called from any thread. Reads take the
// lock shared, changes take it exclusively, one field at a time.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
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

  AgentID ID() const;
  std::string Address() const;
  qavo::Platform Platform() const;
  // The check of the current attributes.
  Result<void> IsValid() const;

  void SetID(AgentID id);
  void SetPlatform(qavo::Platform platform);
  // Replaces the attributes without checking them: the caller checks first.
  void SetPlatformAttrs(PlatformAttributes attributes);

  // An independent record with the same fields, its attributes checked
  // again by the rule of its current platform.
  CheckedAgentDetails Clone() const;

 private:
  struct State;
  explicit AgentDetails(std::shared_ptr<State> state) : state_(std::move(state)) {}

  std::shared_ptr<State> state_;  // never null; shared by copies
};

// A new record and the check of its attributes.
struct CheckedAgentDetails {
  AgentDetails details;
  Result<void> check;
};

}  // namespace qavo
