/*
 * Places each entry of a stored domain into the slot its topology id names, refusing ids that are
 * out of range or already taken.
 */
#include "fabric/cluster/domain_layout.h"

#include <fmt/format.h>

#include "qavoadmin.pb.h"

namespace qavo::fabric {

Result<std::vector<const yorngrpc::QcuLinkDomainQcu*>> LayOutDomainQcus(const yorngrpc::QcuLinkDomainSpec& domain,
                                                                        int index) {
  const auto count = static_cast<std::size_t>(domain.qcus_size());
  std::vector<const yorngrpc::QcuLinkDomainQcu*> slots(count, nullptr);
  for (const yorngrpc::QcuLinkDomainQcu& entry : domain.qcus()) {
    const std::uint32_t id = entry.topology_id();
    if (id >= count) {
      return Fail(Error(fmt::format("invalid topology id: {} in qculinkdomain ({}) of {} qcus", id, index, count)));
    }
    if (slots[id] != nullptr) {
      return Fail(Error(fmt::format("topology id {} given twice in qculinkdomain ({})", id, index)));
    }
    slots[id] = &entry;
  }
  // n entries in n distinct slots leave none empty, so no pointer is null here and gaps need no
  // check of their own.
  return slots;
}

}  // namespace qavo::fabric
