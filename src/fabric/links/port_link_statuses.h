// PortLinkStatuses holds the link statuses that agents reported, keyed by
// the QCU-link end they belong to ("agent:hwid:link", QcuLinkPort::Hash).
//
// Thread-safety: a plain value.
#pragma once

#include <map>
#include <string>

namespace yorngrpc {
class QCUStatus_QCULinkStatus;  // yorn.proto's QCUStatus.QCULinkStatus
}  // namespace yorngrpc

namespace qavo::fabric {

using PortLinkStatuses = std::map<std::string, yorngrpc::QCUStatus_QCULinkStatus>;

}  // namespace qavo::fabric
