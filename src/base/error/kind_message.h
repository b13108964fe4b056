// KindMessage makes an error whose message names a kind inside a longer
// text and that is of that kind: the format's first argument ({0}) is the
// kind's text, the others follow.
//
//   KindMessage(ErrAccessDenied, "{0}: invalid access key")
//     -> "access denied: invalid access key"   (of ErrAccessDenied)
//
// Thread-safety: a pure function.
#pragma once

#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/error/error.h"
#include "base/error/error_kind.h"

namespace qavo {

template <typename... Args>
Error KindMessage(const ErrorKind& kind, fmt::format_string<std::string_view, Args...> format, Args&&... args) {
  return Error::Wrap(fmt::format(format, kind.text(), std::forward<Args>(args)...), Error::Of(kind));
}

}  // namespace qavo
