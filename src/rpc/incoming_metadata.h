// The incoming metadata of a served call travels in the call's Context, so
// that every step of the call chain and the operation at its end can read
// the caller's metadata ("user_id", "access_key") from the context alone,
// as the dispatch put it there.
//
// Thread-safety: the metadata is an immutable value once in a context.
#pragma once

#include <map>
#include <string>

#include "base/async/context.h"

namespace qavo {

// The metadata of a call, keys in lower case; a key may hold several values,
// in the order the caller sent them.
using Metadata = std::multimap<std::string, std::string>;

// A child of `ctx` that carries `metadata` as the call's incoming metadata.
Context WithIncomingMetadata(const Context& ctx, Metadata metadata);

// The incoming metadata that `ctx` carries, or null for a context made
// outside a served call.
const Metadata* IncomingMetadata(const Context& ctx);

}  // namespace qavo
