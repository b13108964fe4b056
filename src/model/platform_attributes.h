// PlatformAttributes is the attribute map an agent reports about its
// machine, together with the check that the agent's platform asks of it:
// a qcum-p2.2 machine must expose its "power_profile"; the other declared
// platforms accept any map; an undeclared platform accepts none. The check
// is the one of the platform the map was made for.
//
// Attribute maps are never changed in place: a new PlatformAttributes
// replaces the old one.
//
// Thread-safety: immutable value.
#pragma once

#include <map>
#include <string>

#include "base/error/error.h"
#include "model/platform.h"

namespace qavo {

using AttributeMap = std::map<std::string, std::string>;

class PlatformAttributes {
 public:
  // The map `attributes`, checked by the rule of `platform`.
  PlatformAttributes(Platform platform, AttributeMap attributes);

  // The map as the agent reported it.
  const AttributeMap& ToMap() const { return attributes_; }
  Result<void> Validate() const;

 private:
  Platform platform_;  // chooses the check, not necessarily the agent's current platform
  AttributeMap attributes_;
};

}  // namespace qavo
