/*
 * Stores a call's metadata in a child Context under one file-local key, and reads it back through
 * that same key.
 */
#include "rpc/incoming_metadata.h"

#include <utility>

namespace qavo {
namespace {

constinit const ContextKey<Metadata> kIncomingMetadata("incoming-metadata");

}  // namespace

Context WithIncomingMetadata(const Context& ctx, Metadata metadata) {
  return ctx.WithValue(kIncomingMetadata, std::move(metadata));
}

const Metadata* IncomingMetadata(const Context& ctx) { return ctx.Value(kIncomingMetadata); }

}  // namespace qavo
