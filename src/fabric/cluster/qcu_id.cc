/*
 * Writes a QCU's text, such as a7:3 for hardware id 3 on agent a7.
 */
#include "fabric/cluster/qcu_id.h"

namespace qavo::fabric {

std::string QcuID::String() const { return fmt::format("{}:{}", AgentID(), qcu_); }

}  // namespace qavo::fabric
