/*
 * Decides whether the cable data stored for a cage is usable, and whether two cages read the same
 * cable. A reader stores a record with UpdateEEPROMDataCache; Verify then judges it and leaves the
 * outcome as the cached error, which String prints. The text therefore reflects the last check,
 * not the latest data.
 */
#include "fabric/cabling/osfp_port.h"

#include <fmt/format.h>

#include <utility>

#include "base/error/status_error.h"
#include "fabric/cabling/link_tables.h"

namespace qavo::fabric {
namespace {

// The reason cable data is not usable; nothing when it is.
std::optional<Error> CheckCableData(const OsfpPortCableDataJSON& data) {
  // Comes before the present test, since a record that carries an error may also say not present,
  // and the error is the better reason.
  if (data.error) return data.error;
  if (!data.present) return Error("cable not connected");
  // Only the exact text "0" passes; an empty code fails too and prints as "(error: )".
  if (data.model.error_code != "0") {
    return Error(fmt::format("cable present, can't read info (error: {})", data.model.error_code));
  }
  const CableType type = data.model.cable_type;
  if (type != CableType::CableTypeCopper && type != CableType::CableTypeOptical) {
    return Error("only copper cables currently supported");
  }
  if (Result<double> length = data.GetCableLength(); !length) return length.error();
  // An optical cable may lack a serial number.
  if (type == CableType::CableTypeCopper && data.serial_id.empty()) return Error("serialnumber is empty");
  return std::nullopt;
}

}  // namespace

OsfpPort::OsfpPort(qavo::AgentID agent, yorngrpc::OSFPPort port)
    : agent_id(std::move(agent)), port_id(port), cache_(std::make_shared<Cache>()) {}

std::string OsfpPort::String() const {
  const std::optional<Error> error = FetchCachedError();
  return fmt::format("{}:{} [{}{}]", agent_id, ChassisEnum(), IsGatewayOsfpPort(port_id) ? "GW-Link" : "QCU-Link",
                     error ? " - " + StatusErrorText(*error) : "");
}

int OsfpPort::ChassisEnum() const { return OsfpPortChassisNumber(port_id); }

void OsfpPort::UpdateEEPROMDataCache(std::shared_ptr<const OsfpPortCableDataJSON> data) {
  std::lock_guard lock(cache_->mu);
  cache_->data = std::move(data);
}

std::shared_ptr<const OsfpPortCableDataJSON> OsfpPort::FetchCachedEEPROMData() const {
  std::lock_guard lock(cache_->mu);
  return cache_->data;
}

void OsfpPort::UpdateCachedError(std::optional<Error> err) {
  std::lock_guard lock(cache_->mu);
  cache_->error = std::move(err);
}

std::optional<Error> OsfpPort::FetchCachedError() const {
  std::lock_guard lock(cache_->mu);
  return cache_->error;
}

bool OsfpPort::Verify() {
  // The shared pointer keeps this record alive, so the check runs without the lock even if another
  // thread stores a new one.
  const std::shared_ptr<const OsfpPortCableDataJSON> data = FetchCachedEEPROMData();
  std::optional<Error> problem = data ? CheckCableData(*data) : Error("no cable data");
  const bool usable = !problem.has_value();
  UpdateCachedError(std::move(problem));
  return usable;
}

std::pair<bool, std::string> OsfpConnection::Verify() {
  // Two separate calls, because x.Verify() && y.Verify() would skip y after a failure and leave
  // its cached error out of date.
  const bool x_usable = x.Verify();
  const bool y_usable = y.Verify();
  bool passed = x_usable && y_usable;
  if (passed) {
    passed = SameCableData(x.FetchCachedEEPROMData()->Unnamed(), y.FetchCachedEEPROMData()->Unnamed());
  }
  // Formatted last, since String prints the errors the checks above have just cached.
  return {passed, fmt::format("{} <--> {} ({})", x.String(), y.String(), passed ? "passed" : "failed")};
}

}  // namespace qavo::fabric
