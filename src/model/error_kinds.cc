/*
 * Creates the single object behind each error kind, together with the text that Error::Of(kind)
 * gives as its message. Callers recognise a kind by the object, so two kinds stay distinct
 * whatever their texts say.
 */
#include "model/error_kinds.h"

namespace qavo {

// constinit makes the compiler reject a kind that would need code to run at startup, so static
// initializers in other files can already use these objects. The extern declarations in the header
// give the const objects external linkage; without them each would be local to its file.
constinit const ErrorKind ErrInvalidArgument("invalid argument");
constinit const ErrorKind ErrEntityIsNotFound("is unknown");
constinit const ErrorKind ErrEntityIsInvalid("is invalid");
constinit const ErrorKind ErrEntityAlreadyExists("already exists");
constinit const ErrorKind ErrEntityFailedToCreate("can't create");
constinit const ErrorKind ErrEntitiesFailedToList("can't list");
constinit const ErrorKind ErrEntityCannotBeRemoved("can't remove");
constinit const ErrorKind ErrEntityCannotBeInserted("can't insert");
constinit const ErrorKind ErrEntityCannotBeRenamed("can't rename");
constinit const ErrorKind ErrEntityCannotBeUpdated("can't update");
constinit const ErrorKind ErrEntitiesExhausted("no free");
constinit const ErrorKind ErrEntityPermissionDenied("permission denied");
constinit const ErrorKind ErrAccessDenied("access denied");
constinit const ErrorKind ErrEntityIsBusy("is busy");
constinit const ErrorKind ErrEntityIsNotActive("is not in ACTIVE state");
constinit const ErrorKind ErrEntityNotReachable("not reachable");
constinit const ErrorKind ErrNotImplemented("is not implemented");
constinit const ErrorKind ErrNotSupported("is not supported");
constinit const ErrorKind ErrIncompatible("is incompatible");

}  // namespace qavo
