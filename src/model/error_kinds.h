// The system's error kinds: the fixed categories that callers test for
// through any number of wrapping layers (`Is(err, ErrEntityIsNotFound)`),
// never by text. The service layer maps them to gRPC status codes. An error
// of a kind is made with `Error::Of(kind)` and wrapped by the message
// builders of error_builders.h.
//
// Thread-safety: immutable objects; safe to share.
#pragma once

#include "base/error/error_kind.h"

namespace qavo {

extern const ErrorKind ErrInvalidArgument;
extern const ErrorKind ErrEntityIsNotFound;
extern const ErrorKind ErrEntityIsInvalid;
extern const ErrorKind ErrEntityAlreadyExists;
extern const ErrorKind ErrEntityFailedToCreate;
extern const ErrorKind ErrEntitiesFailedToList;
extern const ErrorKind ErrEntityCannotBeRemoved;
extern const ErrorKind ErrEntityCannotBeInserted;
extern const ErrorKind ErrEntityCannotBeRenamed;
extern const ErrorKind ErrEntityCannotBeUpdated;
extern const ErrorKind ErrEntitiesExhausted;
extern const ErrorKind ErrEntityPermissionDenied;
extern const ErrorKind ErrAccessDenied;
extern const ErrorKind ErrEntityIsBusy;
extern const ErrorKind ErrEntityIsNotActive;
extern const ErrorKind ErrEntityNotReachable;
extern const ErrorKind ErrNotImplemented;
extern const ErrorKind ErrNotSupported;
extern const ErrorKind ErrIncompatible;

}  // namespace qavo
