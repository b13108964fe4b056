// The partition sequences: configure, teardown, the staged reset, traffic
// stops and the QCUoF service check. They are not built yet; each fails
// with the not-implemented kind so that callers see a clear refusal.

#include "yorn/fabric_core.h"

#include <fmt/format.h>

#include <string_view>

#include "model/error_kinds.h"

namespace qavo {
namespace {

Error NotBuilt(std::string_view operation) {
  const Error kind = Error::Of(ErrNotImplemented);
  return Error::Wrap(fmt::format("{}: {}", operation, kind.message()), kind);
}

}  // namespace

Result<void> FabricCore::ConfigurePartition(const Context&, const fabric::Partition&, fabric::ConfigureMode) {
  return Fail(NotBuilt("configure partition"));
}

Result<void> FabricCore::TeardownPartition(const Context&, const fabric::Partition&) {
  return Fail(NotBuilt("teardown partition"));
}

Result<void> FabricCore::StagedQCUReset(const Context&, const QcusByAgent&) {
  return Fail(NotBuilt("staged QCU reset"));
}

Result<void> FabricCore::StopTraffic(const Context&, const fabric::Partition&) {
  return Fail(NotBuilt("stop traffic"));
}

Result<void> FabricCore::CheckServiceStatus(const Context&, const fabric::Partition&) {
  return Fail(NotBuilt("check service status"));
}

}  // namespace qavo
