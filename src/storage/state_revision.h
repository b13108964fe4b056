// StateRevision names one state of a store's document: a source hands out
// each document it reads with a revision, and gives a new one whenever what
// it hands out may differ (a change, a document dropped or read again), so
// two reads with one revision found the same records. Revisions are never
// reused while the source lives. kNoRevision names no state and is equal to
// no other read: a source that does not tell revisions gives it.
//
// Thread-safety: a plain value.
#pragma once

#include <cstdint>

namespace qavo {

using StateRevision = std::uint64_t;

inline constexpr StateRevision kNoRevision = 0;

}  // namespace qavo
