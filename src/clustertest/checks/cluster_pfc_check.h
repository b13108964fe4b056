// The PFC settings test of a cluster: every RDMA network interface of every
// agent of the cluster must offer priority flow control on exactly the
// traffic classes 0 to 7, in that order. It changes nothing.
//
// Thread-safety: any number of tests may run at once on one fabric core.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/async/context.h"
#include "base/error/error.h"
#include "fabric/cluster/cluster.h"
#include "yorn/yorn.h"

namespace yorngrpc {
class NetworkInterfaceDescription;
}  // namespace yorngrpc

namespace qavo {

struct PfcSettingsTestResult {
  std::vector<std::string> passes;
  std::vector<std::string> failures;
};

// The interfaces that are active, RDMA-capable and of type "ipv4", in
// reported order.
std::vector<yorngrpc::NetworkInterfaceDescription> FindRNICInterfaces(const yorngrpc::NetInterfaceStatusReply& reply);

// Whether `classes` are exactly 0 to 7 in order.
bool VerifyPfcClasses(const std::vector<std::uint32_t>& classes);

// The first failed interface query passes through unchanged.
Result<PfcSettingsTestResult> TestPFCSettings(const Context& ctx, Yorn& yorn, const fabric::Cluster& cluster);

}  // namespace qavo
