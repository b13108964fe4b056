/*
 * Turns an agent's per-QCU reply into a verdict, failure texts and a log form. The base class
 * sorts each QCU by its state and hands only those that report SUCCESS to the virtual
 * SuccessFailure, where the run phase parses the output and the configure phase accepts it as it
 * is. Success is derived from FailedQcus, so a QCU that is still running counts as failed;
 * Completed tells whether the verdict is final. The pair asks both agents and combines their
 * answers.
 */
#include "fabric/traffic/gw_traffic_status.h"

#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text/quote.h"
#include "base/text/value_text.h"
#include "schema/enum_text.h"
#include "yorn.pb.h"

namespace qavo::fabric {
namespace {

using QcuState = yorngrpc::GwTrafficStatusReply_Status;

// A measurement: a decimal number written as a JSON string, or null.
Result<void> CheckQuotedNumber(const nlohmann::json& value, std::string_view key) {
  if (value.is_null()) return {};
  if (value.is_string()) {
    // Parsing without exceptions returns a discarded value for bad text, which is no number. The
    // JSON grammar decides: "1e2" passes, "fast" and "+5" do not, and a bare 10.0 never gets here
    // because it is not a string.
    const nlohmann::json number = nlohmann::json::parse(value.get<std::string>(), nullptr, false);
    if (number.is_number()) return {};
  }
  return Fail(Error(fmt::format("{}: {} is not a number in quotes", key, value.dump())));
}

// An iteration number: decimal digits of a 32-bit unsigned number.
bool IsIterationNumber(std::string_view key) {
  // 4294967295 has ten digits, so longer keys cannot fit; the limit also keeps the 64-bit sum
  // below from overflowing.
  if (key.empty() || key.size() > 10) return false;
  std::uint64_t number = 0;
  for (const char c : key) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // Settles the ten-digit keys: 4294967295 passes, 4294967296 does not.
  return number <= 0xFFFFFFFFu;
}

// {"iterations": {"<n>": {"seconds": "..", "gbits": "..", "gbps": ".."}}};
// other keys are ignored, and null stands for an absent value.
Result<void> ParseRunResponse(const std::string& output) {
  const nlohmann::json document = nlohmann::json::parse(output, nullptr, false);
  if (document.is_discarded()) return Fail(Error("not a JSON document: " + Quote(output)));
  if (document.is_null()) return {};
  if (!document.is_object()) return Fail(Error("the run response is not an object: " + document.dump()));
  const auto iterations = document.find("iterations");
  // A document without iterations is accepted, so "{}" parses although it holds no measurement.
  if (iterations == document.end() || iterations->is_null()) return {};
  if (!iterations->is_object()) return Fail(Error("iterations: not an object: " + iterations->dump()));
  for (const auto& [number, iteration] : iterations->items()) {
    // The key is checked before the null test, so a bad key fails even with a null value.
    if (!IsIterationNumber(number)) return Fail(Error("iterations: " + Quote(number) + " is not an iteration number"));
    if (iteration.is_null()) continue;
    if (!iteration.is_object()) return Fail(Error("iteration " + number + ": not an object: " + iteration.dump()));
    for (const std::string_view key : {"seconds", "gbits", "gbps"}) {
      const auto value = iteration.find(key);
      // Each of the three measurements may be left out.
      if (value == iteration.end()) continue;
      if (Result<void> checked = CheckQuotedNumber(*value, key); !checked) return checked;
    }
  }
  return {};
}

}  // namespace

std::string EscapeLineFeeds(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  // Existing backslashes are not escaped, so a line feed and a literal backslash-n look the same
  // afterwards.
  for (const char c : text) {
    if (c == '\n') {
      escaped += "\\n";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::string ValueText(const GwTrafficLogMap& map) {
  // The qualifier is needed: the overload in this namespace hides the general one for maps.
  return "map[status:" + qavo::ValueText(map.status) + " type:" + map.type + "]";
}

// The phase is kept as a view, so its text must outlive the object; both subclasses pass string
// literals.
GwTrafficStatus::GwTrafficStatus(std::string_view phase, std::shared_ptr<const yorngrpc::GwTrafficStatusReply> reply)
    : phase_(phase), reply_(std::move(reply)) {}

bool GwTrafficStatus::Completed() const {
  for (const auto& [hw_id, status] : reply_->qcu_statuses()) {
    // READY, UNDEFINED and unknown state numbers do not hold the phase open, though FailedQcus
    // reports them as failures.
    if (status.state() == QcuState::RUNNING) return false;
  }
  return true;
}

GwTrafficFailedQcus GwTrafficStatus::FailedQcus() const {
  GwTrafficFailedQcus failed;
  for (const auto& [hw_id, status] : reply_->qcu_statuses()) {
    const std::string error = EscapeLineFeeds(status.error());
    std::string failure;
    if (status.state() == QcuState::FAILED) {
      failure = fmt::format("{}: non-zero exit: {}", phase_, error);
    } else if (status.state() != QcuState::SUCCESS) {
      failure = fmt::format("{}: non-successful state ({}): {}", phase_, EnumText(status.state()), error);
    } else {
      failure = SuccessFailure(status);
    }
    if (!failure.empty()) failed.emplace(hw_id, std::move(failure));
  }
  return failed;
}

GwTrafficLogMap GwTrafficStatus::LogMap() const {
  GwTrafficLogMap map{.type = std::string(phase_), .status = {}};
  for (const auto& [hw_id, status] : reply_->qcu_statuses()) {
    // The ids become strings here, so they sort as text: "10" comes before "2".
    map.status[std::to_string(hw_id)] = {{"state", EnumText(status.state())},
                                         {"output", EscapeLineFeeds(status.output())},
                                         {"error", EscapeLineFeeds(status.error())}};
  }
  return map;
}

GwTrafficConfigureStatus::GwTrafficConfigureStatus(std::shared_ptr<const yorngrpc::GwTrafficStatusReply> reply)
    : GwTrafficStatus("configure", std::move(reply)) {}

std::string GwTrafficConfigureStatus::SuccessFailure(const QcuStatus& /*status*/) const { return {}; }

GwTrafficRunStatus::GwTrafficRunStatus(std::shared_ptr<const yorngrpc::GwTrafficStatusReply> reply)
    : GwTrafficStatus("run", std::move(reply)) {}

Result<void> GwTrafficRunStatus::ParsableJSON() const {
  // Without this check an empty reply would pass the loop below, as it does pass Success.
  if (reply().qcu_statuses().empty()) return Fail(Error("no statuses found"));
  // The protocol's map has no order of its own.
  const std::map<std::uint32_t, QcuState> ordered(reply().qcu_statuses().begin(), reply().qcu_statuses().end());
  for (const auto& [hw_id, status] : ordered) {
    // The state is not looked at, so the output of a failed QCU is parsed too.
    if (Result<void> parsed = ParseRunResponse(status.output()); !parsed) return parsed;
  }
  return {};
}

std::string GwTrafficRunStatus::SuccessFailure(const QcuStatus& status) const {
  // The parser's own message is dropped; the failure text shows the raw output and the agent's
  // error instead.
  if (ParseRunResponse(status.output())) return {};
  return fmt::format("run: non-parsable JSON: {}, error: {}", EscapeLineFeeds(status.output()),
                     EscapeLineFeeds(status.error()));
}

bool GwTrafficStatusPair::Completed() const {
  // The null tests must come first, since the calls after them dereference both sides.
  return x_agent != nullptr && y_agent != nullptr && x_agent->Completed() && y_agent->Completed();
}

GwTrafficStatusPair::FailedQcusPair GwTrafficStatusPair::FailedQcus() const {
  // An empty map can also mean a missing status, so only Success tells whether a side passed.
  return {.x_agent = x_agent != nullptr ? x_agent->FailedQcus() : GwTrafficFailedQcus{},
          .y_agent = y_agent != nullptr ? y_agent->FailedQcus() : GwTrafficFailedQcus{}};
}

bool GwTrafficStatusPair::Success() const {
  return x_agent != nullptr && y_agent != nullptr && x_agent->Success() && y_agent->Success();
}

std::map<std::string, GwTrafficLogMap> GwTrafficStatusPair::LogMap() const {
  std::map<std::string, GwTrafficLogMap> map;
  // A missing side leaves its key out of the map.
  if (x_agent != nullptr) map.emplace("xagent", x_agent->LogMap());
  if (y_agent != nullptr) map.emplace("yagent", y_agent->LogMap());
  return map;
}

}  // namespace qavo::fabric
