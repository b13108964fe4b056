/*
 * Puts the method's name in the text and wraps ErrNotImplemented to carry the error's kind.
 */
#include "server/handlers/pending_handlers.h"

#include <string>

#include "model/error_kinds.h"

namespace qavo {

Error MethodNotImplemented(std::string_view method) {
  return Error::Wrap("method " + std::string(method) + " not implemented", Error::Of(ErrNotImplemented));
}

}  // namespace qavo
