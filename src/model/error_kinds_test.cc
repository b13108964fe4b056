/*
 * Checks that kinds carry their texts and are matched by identity. A table pairs each kind with
 * its text and tests it against the whole table; the other tests follow a kind through wrapped
 * errors and show that equal text alone does not match.
 */
#include "model/error_kinds.h"

#include <string>

#include <gtest/gtest.h>

#include "base/error/error.h"

namespace qavo {
namespace {

TEST(ErrorKindsTest, EveryKindHasItsText) {
  struct Case {
    // A reference, so that Is and the address comparison below work on the real kinds and not on
    // copies held by the table.
    const ErrorKind& kind;
    std::string text;
  };
  const Case cases[] = {
      {ErrInvalidArgument, "invalid argument"},
      {ErrEntityIsNotFound, "is unknown"},
      {ErrEntityIsInvalid, "is invalid"},
      {ErrEntityAlreadyExists, "already exists"},
      {ErrEntityFailedToCreate, "can't create"},
      {ErrEntitiesFailedToList, "can't list"},
      {ErrEntityCannotBeRemoved, "can't remove"},
      {ErrEntityCannotBeInserted, "can't insert"},
      {ErrEntityCannotBeRenamed, "can't rename"},
      {ErrEntityCannotBeUpdated, "can't update"},
      {ErrEntitiesExhausted, "no free"},
      {ErrEntityPermissionDenied, "permission denied"},
      {ErrAccessDenied, "access denied"},
      {ErrEntityIsBusy, "is busy"},
      {ErrEntityIsNotActive, "is not in ACTIVE state"},
      {ErrEntityNotReachable, "not reachable"},
      {ErrNotImplemented, "is not implemented"},
      {ErrNotSupported, "is not supported"},
      {ErrIncompatible, "is incompatible"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.kind.text(), c.text);
    const Error err = Error::Of(c.kind);
    EXPECT_EQ(err.message(), c.text);
    EXPECT_TRUE(Is(err, c.kind)) << c.text;
    // A kind is only ever itself: no other kind matches its error.
    for (const Case& other : cases) {
      // Skips the row's own kind by address. With 19 rows, each error is checked against the 18
      // other kinds.
      if (&other.kind == &c.kind) continue;
      EXPECT_FALSE(Is(err, other.kind)) << c.text << " vs " << other.text;
    }
  }
}

TEST(ErrorKindsTest, KindIsFoundThroughThreeLevelsOfWrapping) {
  // The kind is given only to the innermost Wrap, so Is has to follow the causes from outer
  // through middle and inner to find it.
  const Error inner = Error::Wrap("agent \"a1\" is unknown", Error::Of(ErrEntityIsNotFound));
  const Error middle = Error::Wrap("read state: agent \"a1\" is unknown", inner);
  const Error outer = Error::Wrap("create partition: read state: agent \"a1\" is unknown", middle);
  EXPECT_TRUE(Is(outer, ErrEntityIsNotFound));
  EXPECT_FALSE(Is(outer, ErrEntityIsInvalid));
}

TEST(ErrorKindsTest, KindIsNeverRecognisedByText) {
  // Both errors carry the exact text of ErrEntityIsNotFound but are built from plain strings, so
  // no kind is present, neither directly nor as a wrapped cause.
  EXPECT_FALSE(Is(Error("is unknown"), ErrEntityIsNotFound));
  EXPECT_FALSE(Is(Error::Wrap("x: is unknown", Error("is unknown")), ErrEntityIsNotFound));
}

}  // namespace
}  // namespace qavo
