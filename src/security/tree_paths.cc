#include "security/tree_paths.h"

#include <fmt/format.h>

#include "base/text/quote.h"
#include "model/error_kinds.h"

namespace qavo {

Result<void> CheckFileIdentifier(std::string_view entity, std::string_view identifier) {
  const bool usable = !identifier.empty() && identifier != "." && identifier != ".." &&
                      identifier.find('/') == std::string_view::npos && identifier.find('\0') == std::string_view::npos;
  if (usable) return {};
  return Fail(Error::Wrap(fmt::format("{}: {} {} can't name a file: it must not be empty, \".\" or \"..\" "
                                      "and must not contain \"/\" or NUL",
                                      ErrInvalidArgument.text(), entity, Quote(identifier)),
                          Error::Of(ErrInvalidArgument)));
}

}  // namespace qavo
