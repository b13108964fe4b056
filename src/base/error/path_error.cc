#include "base/error/path_error.h"

#include <cctype>
#include <cstring>
#include <string>

namespace qavo {

Error PathError(std::string_view operation, std::string_view path, int error_number) {
  // The C library capitalises its reasons; the system's texts do not.
  char buffer[128];
  std::string reason = strerror_r(error_number, buffer, sizeof buffer);
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  std::string text(operation);
  text += ' ';
  text += path;
  text += ": ";
  text += reason;
  return Error(std::move(text));
}

}  // namespace qavo
