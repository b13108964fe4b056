/*
 * Takes the whole days off the duration, reads hours, minutes and seconds from the rest, and lets
 * the largest unit above zero choose the format.
 */
#include "cli/output/human_readable.h"

#include <fmt/format.h>

namespace qavo::cli {

std::string HumanReadable(std::chrono::nanoseconds duration) {
  using std::chrono::duration_cast;
  using std::chrono::hours;
  using std::chrono::minutes;
  using std::chrono::seconds;
  // For 90,000 s the cast gives 25 hours, hence 1 day; taking 24 hours off leaves 1 hour, and the
  // text is "1d 1h 0m 0s".
  const auto days = duration_cast<hours>(duration).count() / 24;
  if (days > 0) duration -= hours(days * 24);
  const auto whole_hours = duration_cast<hours>(duration).count();
  const auto whole_minutes = duration_cast<minutes>(duration).count() % 60;
  const auto whole_seconds = duration_cast<seconds>(duration).count() % 60;
  if (days > 0) return fmt::format("{}d {}h {}m {}s", days, whole_hours, whole_minutes, whole_seconds);
  if (whole_hours > 0) return fmt::format("{}h {}m {}s", whole_hours, whole_minutes, whole_seconds);
  if (whole_minutes > 0) return fmt::format("{}m {}s", whole_minutes, whole_seconds);
  return fmt::format("{}s", whole_seconds);
}

}  // namespace qavo::cli
