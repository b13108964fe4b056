// Semantic versions and the system's one compatibility rule: two versions
// work together when their texts are equal, or when both are semantic
// versions (major.minor.patch, decimal digits only) with the same major and
// minor number. The agent connection checks each agent with it, and the
// tools check the controller.
//
// Thread-safety: immutable values and pure functions.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error/error.h"

namespace qavo::version {

struct Semantic {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;

  bool SameMajorMinor(const Semantic& other) const { return major == other.major && minor == other.minor; }

  friend bool operator==(const Semantic&, const Semantic&) = default;
};

// Parses "major.minor.patch"; leading zeros are allowed, nothing else is.
Result<Semantic> NewSemantic(std::string_view text);

// No error when `version_a` of application `app_a` and `version_b` of
// `app_b` are compatible; else "versions incompatible: A(1.2.3) <-> B(1.3.0)".
Result<void> Validate(std::string_view app_a, std::string_view version_a, std::string_view app_b,
                      std::string_view version_b);

}  // namespace qavo::version
