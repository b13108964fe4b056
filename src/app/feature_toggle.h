// FeatureToggle is a named switch backed by one environment variable. Every
// test reads the environment at that moment; nothing is cached, so Set,
// Unset and Revert take effect at the next test anywhere in the process.
//
// Thread-safety: the tests may be called from any thread. Set, Unset and
// Revert change the process environment and are meant for start-up and
// tests, while no other thread reads it.
#pragma once

#include <string>

namespace qavo {

class FeatureToggle {
 public:
  virtual ~FeatureToggle() = default;

  virtual std::string GetID() const = 0;
  // The variable's value is explicitly false.
  virtual bool IsDisabled() const = 0;
  // The variable's value is explicitly true.
  virtual bool IsEnabled() const = 0;
  // The variable is present, whatever its value (the empty text included).
  virtual bool IsInUse() const = 0;
  // Restores the variable as it was when the toggle was made.
  virtual void Revert() const = 0;
  // Sets the variable to "true" or "false".
  virtual void Set(bool enabled) const = 0;
  // Removes the variable.
  virtual void Unset() const = 0;
};

}  // namespace qavo
