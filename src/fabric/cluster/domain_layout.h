// LayOutDomainQcus orders the QCU entries of a stored QCU-link domain by
// their topology ids, the positions every enumeration and every partition
// definition refers to. The ids must be exactly 0..n-1 for the domain's
// n entries, each once: an id out of range or given twice is refused, so a
// position never names a missing or a foreign entry.
//
// Thread-safety: pure function; the result points into `domain`.
#pragma once

#include <vector>

#include "base/error/error.h"

namespace yorngrpc {
class QcuLinkDomainQcu;
class QcuLinkDomainSpec;
}  // namespace yorngrpc

namespace qavo::fabric {

// Entry k of the result has topology id k. `index` is the domain's index,
// named in the errors.
Result<std::vector<const yorngrpc::QcuLinkDomainQcu*>> LayOutDomainQcus(const yorngrpc::QcuLinkDomainSpec& domain,
                                                                        int index);

}  // namespace qavo::fabric
