// The check that no QCU of a partition reports an error state, made before
// a reset, by the health loop and, one partition at a time, by a candidate
// search that asks no machine twice only when told to judge each candidate
// on its own. The verdict is as attribute_findings.h says.
// The reset task uses the started form, which holds no thread while the
// agents answer.
//
// Thread-safety: stateless; reads no record, so callers run it without the
// partition controller's lock. The started form's completion runs on the
// thread that ends the last agent call and must not block.
#pragma once

#include <functional>

#include "base/async/context.h"
#include "base/error/error.h"
#include "controller/placement/attribute_findings.h"
#include "fabric/partition/partition.h"
#include "yorn/yorn.h"

namespace qavo {

// Asks the partition's QCUs for their attributes under `parent` with a
// deadline of kDefaultAsyncContextTimeout on top: whichever comes first,
// that deadline or `parent`'s end (its own deadline, a cancellation), ends
// the query.
AttributeVerdict VerifyPartitionAttributes(const Context& parent, Yorn& yorn, const fabric::Partition& partition);
// The same, started: `done` receives the verdict. `yorn` must outlive the
// query; `partition` must stay alive until `done` runs.
void StartVerifyPartitionAttributes(const Context& parent, Yorn& yorn, const fabric::Partition& partition,
                                    std::function<void(AttributeVerdict)> done);

}  // namespace qavo
