// The stops of the traffic on a partition's machines, in their started
// forms: the QCU-link traffic on the QCUs of the partition's first segment,
// where it runs, and the gateway traffic on every QCU of every machine.
// Each stop asks one QCU or machine after the other; the first that fails
// ends it with its error.
//
// Thread-safety: any number of stops may run at once; `yorn` and the
// partition's agents must outlive the stop, the partition need not.
#pragma once

#include "base/async/completion.h"
#include "base/async/context.h"
#include "fabric/partition/partition.h"
#include "yorn/yorn.h"

namespace qavo {

// A partition without segments has no traffic to stop: `done` succeeds at
// once.
void StartStopTraffic(const Context& ctx, const Yorn& yorn, const fabric::Partition& partition, Completion<void> done);

void StartStopGwTraffic(const Context& ctx, const Yorn& yorn, const fabric::Partition& partition,
                        Completion<void> done);

}  // namespace qavo
