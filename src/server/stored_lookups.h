// The stored records that the handlers of several areas look up by
// identifier, in the form the handlers work with. None checks the caller.
//
// Thread-safety: as the store's operations; the handlers call them under
// the service lock.
#pragma once

#include "base/error.h"
#include "model/identifiers.h"
#include "storage/storage.h"

namespace yorngrpc {
class Cluster;
}  // namespace yorngrpc

namespace qavo {

// The stored cluster `id` as a message; not found when it is not stored.
Result<yorngrpc::Cluster> LookupCluster(Storage& storage, const ClusterID& id);

}  // namespace qavo
