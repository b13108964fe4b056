/*
 * Keeps an attribute map with the platform whose rule applies to it; the constructor accepts any
 * pair, and problems show only when Validate is called.
 */
#include "model/platform_attributes.h"

#include <utility>

#include <fmt/format.h>

#include "base/text/value_text.h"

namespace qavo {

PlatformAttributes::PlatformAttributes(Platform platform, AttributeMap attributes)
    : platform_(platform), attributes_(std::move(attributes)) {}

Result<void> PlatformAttributes::Validate() const {
  switch (platform_) {
    case Platform::UNSUPPORTED:
    case Platform::QCUMP1:
    case Platform::QCUMP2:
      return {};
    case Platform::QCUMP2W:
      // Only the key is looked for, so an empty value passes too.
      if (attributes_.contains("power_profile")) return {};
      return Fail(
          Error(fmt::format("the 'power_profile' attribute must be exposed for the QCUMP2W platform. Attributes: {}",
                            ValueText(attributes_))));
  }
  // An undeclared platform, such as 7, fails whatever the map holds.
  return Fail(Error("Platform is invalid"));
}

}  // namespace qavo
