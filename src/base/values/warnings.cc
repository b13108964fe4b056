/*
 * Wraps each text in a Warning, empty texts included, keeping their order.
 */
#include "base/values/warnings.h"

namespace qavo {

Warnings Warnings::New(const std::vector<std::string>& texts) {
  Warnings warnings;
  for (const std::string& text : texts) warnings.Append(Warning(text));
  return warnings;
}

}  // namespace qavo
