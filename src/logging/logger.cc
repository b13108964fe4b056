/*
 * Gives each severity its text in the records; other code compares these texts, so changing one
 * changes the log format.
 */
#include "logging/logger.h"

namespace qavo {

std::string_view SeverityText(Severity severity) {
  switch (severity) {
    case Severity::kDebug:
      return "debug";
    case Severity::kDebug2:
      return "debug_2";
    case Severity::kDebug3:
      return "debug_3";
    case Severity::kDebug4:
      return "debug_4";
    case Severity::kError:
      return "error";
    case Severity::kInfo:
      return "info";
    case Severity::kNotice:
      return "notice";
    case Severity::kWarn:
      return "warn";
  }
  // Reached only by a value that is none of the enumerators, such as one made by a cast.
  return "";
}

}  // namespace qavo
