/*
 * Reads and changes one environment variable as a switch. The true and false tests share one
 * lookup, which lower-cases the value and compares it whole with a word list, so an absent
 * variable matches neither list. The constructor keeps a copy of the value it finds, and Revert
 * writes that copy back or removes the variable.
 */
#include "app/feature_toggle_env.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <span>
#include <string_view>
#include <utility>

#include "logging/lower_case_env.h"

namespace qavo {

namespace {

bool EnvValueIsOneOf(const std::string& env_name, std::span<const std::string_view> values) {
  const std::optional<std::string> value = LowerCaseEnv(env_name.c_str());
  // The words in the lists must be lower case, or they could never match.
  return value && std::ranges::find(values, *value) != values.end();
}

}  // namespace

bool ParseExplicitlyTrueEnv(const std::string& env_name) {
  static constexpr std::array<std::string_view, 6> kTrue = {"1", "y", "yes", "true", "enable", "enabled"};
  return EnvValueIsOneOf(env_name, kTrue);
}

bool ParseExplicitlyFalseEnv(const std::string& env_name) {
  static constexpr std::array<std::string_view, 6> kFalse = {"0", "n", "no", "false", "disable", "disabled"};
  return EnvValueIsOneOf(env_name, kFalse);
}

FeatureToggleEnvImpl::FeatureToggleEnvImpl(std::string toggle_id, std::string env_name)
    : toggle_id_(std::move(toggle_id)), env_name_(std::move(env_name)) {
  // The text is copied, since a later setenv or unsetenv may invalidate getenv's pointer. An empty
  // value is stored as "", distinct from absent.
  if (const char* value = std::getenv(env_name_.c_str())) value_at_creation_ = value;
}

bool FeatureToggleEnvImpl::IsDisabled() const { return ParseExplicitlyFalseEnv(env_name_); }

bool FeatureToggleEnvImpl::IsEnabled() const { return ParseExplicitlyTrueEnv(env_name_); }

bool FeatureToggleEnvImpl::IsInUse() const { return std::getenv(env_name_.c_str()) != nullptr; }

void FeatureToggleEnvImpl::Revert() const {
  if (value_at_creation_) {
    ::setenv(env_name_.c_str(), value_at_creation_->c_str(), 1);
  } else {
    Unset();
  }
}

void FeatureToggleEnvImpl::Set(bool enabled) const { ::setenv(env_name_.c_str(), enabled ? "true" : "false", 1); }

void FeatureToggleEnvImpl::Unset() const { ::unsetenv(env_name_.c_str()); }

}  // namespace qavo
