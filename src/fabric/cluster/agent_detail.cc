/*
 * Turns the outcome of one agent call into answers: a short text for a failed call, and one QCU's
 * identities out of the reply. Each getter scans the reply's QCU list anew through FindQcu, and a
 * missing reply ends in the same error as a missing QCU. The QCU-id attribute must also be a
 * number, so it alone passes through ParseInt32, whose error is handed on unchanged.
 */
#include "fabric/cluster/agent_detail.h"

#include <charconv>
#include <cstdint>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "base/error/status_error.h"
#include "base/text/quote.h"
#include "common.pb.h"

namespace qavo::fabric {
namespace {

// gRPC status codes, as failed agent calls carry them.
constexpr int kDeadlineExceeded = 4;
constexpr int kUnavailable = 14;

// The result points into the reply, so it is valid only while `detail.info` or another owner keeps
// that reply.
const yorngrpc::QCUDescription* FindQcu(const AgentDetail& detail, std::uint32_t hw_id) {
  if (detail.info == nullptr) return nullptr;
  for (const yorngrpc::QCUDescription& qcu : detail.info->qcus()) {
    if (qcu.qcu_hw_id() == hw_id) return &qcu;
  }
  return nullptr;
}

Error UnknownQcu(std::uint32_t hw_id) { return Error(fmt::format("unknown qcu: {}", hw_id)); }
Error UnknownQcuIdAttr(std::uint32_t hw_id) { return Error(fmt::format("unknown qcuIdAttr: {}", hw_id)); }

// A signed 32-bit decimal number with an optional sign and nothing around
// it.
Result<std::int32_t> ParseInt32(std::string_view text) {
  std::string_view number_text = text;
  // from_chars refuses a leading '+', so it is dropped here: "+12" is read as "12".
  if (number_text.starts_with('+')) number_text.remove_prefix(1);
  std::int32_t number = 0;
  const char* end = number_text.data() + number_text.size();
  const auto [stop, ec] = std::from_chars(number_text.data(), end, number);
  // from_chars takes a '-' of its own, which must not follow a '+'.
  const bool two_signs = number_text.size() < text.size() && number_text.starts_with('-');
  // "+-3000000000" also overflows, but its two signs make it a syntax error, hence the extra test.
  if (ec == std::errc::result_out_of_range && !two_signs) {
    return Fail(Error(fmt::format("parsing {}: value out of range", Quote(text))));
  }
  // Empty text fails through `ec`; "7x" parses as 7 but stops before `end`.
  if (ec != std::errc() || stop != end || two_signs) {
    return Fail(Error(fmt::format("parsing {}: invalid syntax", Quote(text))));
  }
  return number;
}

}  // namespace

std::string AgentDetail::LastError() const {
  if (!err) return "";
  if (err->code() == kDeadlineExceeded) return "Agent taking too long to respond";
  if (err->code() == kUnavailable) return "Connection failed";
  return StatusErrorText(*err);
}

Result<std::uint32_t> AgentDetail::GetQcuZrdaID(std::uint32_t hw_id) const {
  const yorngrpc::QCUDescription* qcu = FindQcu(*this, hw_id);
  if (qcu == nullptr) return Fail(UnknownQcu(hw_id));
  return qcu->zrda_id();
}

Result<std::uint32_t> AgentDetail::GetQcuArchID(std::uint32_t hw_id) const {
  const yorngrpc::QCUDescription* qcu = FindQcu(*this, hw_id);
  if (qcu == nullptr) return Fail(UnknownQcu(hw_id));
  // A negative id wraps modulo 2^32: -2 becomes 4294967294.
  return static_cast<std::uint32_t>(qcu->arch_id());
}

Result<std::uint32_t> AgentDetail::GetQcuQcuIDAttr(std::uint32_t hw_id) const {
  const yorngrpc::QCUDescription* qcu = FindQcu(*this, hw_id);
  if (qcu == nullptr) return Fail(UnknownQcuIdAttr(hw_id));
  Result<std::int32_t> number = ParseInt32(qcu->qcu_id_attr());
  if (!number) return Fail(number.error());
  // The sign is folded in the same way, so "-1" is given as 0xFFFFFFFF.
  return static_cast<std::uint32_t>(*number);
}

Result<std::string> AgentDetail::GetQcuChipID(std::uint32_t hw_id) const {
  const yorngrpc::QCUDescription* qcu = FindQcu(*this, hw_id);
  if (qcu == nullptr) return Fail(UnknownQcuIdAttr(hw_id));
  return qcu->silicon_id();
}

}  // namespace qavo::fabric
