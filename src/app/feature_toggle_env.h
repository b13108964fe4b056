// FeatureToggleEnvImpl is the FeatureToggle on one environment variable.
// A value is explicitly true when, in lower case, it is "1", "y", "yes",
// "true", "enable" or "enabled", explicitly false when it is "0", "n", "no",
// "false", "disable" or "disabled"; any other value, and an absent
// variable, is neither. Values are not trimmed.
//
// Thread-safety: as FeatureToggle.
#pragma once

#include <optional>
#include <string>

#include "app/feature_toggle.h"

namespace qavo {

// Whether the variable `env_name` is present and explicitly true.
bool ParseExplicitlyTrueEnv(const std::string& env_name);
// Whether the variable `env_name` is present and explicitly false.
bool ParseExplicitlyFalseEnv(const std::string& env_name);

class FeatureToggleEnvImpl final : public FeatureToggle {
 public:
  // Looks the variable up now, so that Revert restores this moment's state.
  FeatureToggleEnvImpl(std::string toggle_id, std::string env_name);

  std::string GetID() const override { return toggle_id_; }
  bool IsDisabled() const override;
  bool IsEnabled() const override;
  bool IsInUse() const override;
  void Revert() const override;
  void Set(bool enabled) const override;
  void Unset() const override;

  // The variable's name.
  const std::string& UnderlyingEnv() const { return env_name_; }

 private:
  std::string toggle_id_;
  std::string env_name_;
  std::optional<std::string> value_at_creation_;  // nullopt: the variable was absent
};

}  // namespace qavo
