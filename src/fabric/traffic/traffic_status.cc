/*
 * Judges a traffic test from its per-QCU records and writes its summary text. One failed QCU
 * completes the test, while success needs every QCU to report it; Summary picks its text from
 * these same verdicts. Corrected errors are added up link by link, and only links that reach a
 * threshold count unless the debug switch is on. Both settings come from environment variables
 * that are read again during each count.
 */
#include "fabric/traffic/traffic_status.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "base/error/error.h"
#include "base/text/quote.h"
#include "yorn.pb.h"

namespace qavo::fabric {

namespace {

using State = yorngrpc::TrafficQcuStatus;

State::State StateOf(const std::shared_ptr<const State>& record) {
  // A missing record is neither a success nor a failure, so it keeps a test without failures
  // running.
  return record == nullptr ? State::STATE_UNDEFINED : record->state();
}

// The same words the link tuning's debug switch takes: "1", "y", "yes" or
// "true" in any letter case.
bool OverrideLinkTuningDebug() {
  const char* value = std::getenv("OVERRIDE_LINK_TUNING_DEBUG");
  if (value == nullptr) return false;
  std::string lower(value);
  // The unsigned parameter matters, as tolower is undefined for negative char values.
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower == "1" || lower == "y" || lower == "yes" || lower == "true";
}

// A decimal integer with an optional sign, as the variable is written.
Result<std::int64_t> ParseThreshold(std::string_view text) {
  // The sign is taken off by hand because from_chars does not accept a plus.
  const std::string_view digits = text.starts_with('+') || text.starts_with('-') ? text.substr(1) : text;
  std::int64_t magnitude = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (error == std::errc::result_out_of_range) {
    return Fail(Error(fmt::format("parsing {}: value out of range", Quote(text))));
  }
  // An end before the last character refuses "5x". The test for a second sign is needed for "--5",
  // whose rest "-5" from_chars would accept.
  if (error != std::errc() || end != digits.data() + digits.size() || digits.starts_with('-') ||
      digits.starts_with('+')) {
    return Fail(Error(fmt::format("parsing {}: invalid syntax", Quote(text))));
  }
  return text.starts_with('-') ? -magnitude : magnitude;
}

}  // namespace

std::uint32_t TrafficTestErrorThreshold() {
  const char* value = std::getenv("TRAFFIC_ERROR_THRESHOLD");
  if (value == nullptr) return kDefaultMinCountPerLinkToQualifyAsError;
  const Result<std::int64_t> threshold = ParseThreshold(value);
  std::string problem;
  if (!threshold) {
    problem = threshold.error().message();
  } else if (*threshold < 0) {
    // Zero is not refused; with it, every link's count qualifies.
    problem = "Only positive values can be used";
  } else {
    // A threshold past the largest count is the largest count.
    return static_cast<std::uint32_t>(std::min<std::int64_t>(*threshold, std::numeric_limits<std::uint32_t>::max()));
  }
  // The default stands under the start of the message text.
  std::cerr << fmt::format("Error parsing TRAFFIC_ERROR_THRESHOLD env: {}\n{:43}{}\n", problem, "",
                           kDefaultMinCountPerLinkToQualifyAsError);
  return kDefaultMinCountPerLinkToQualifyAsError;
}

std::vector<int> TrafficStatus::FailedQcus() const {
  std::vector<int> failed;
  for (std::size_t position = 0; position < qcus.size(); ++position) {
    // The numbers returned are positions in the list of records.
    if (StateOf(qcus[position]) == State::FAILED) failed.push_back(static_cast<int>(position));
  }
  return failed;
}

bool TrafficStatus::Success() const {
  // True for an empty list as well.
  return std::ranges::all_of(qcus, [](const auto& record) { return StateOf(record) == State::SUCCESS; });
}

bool TrafficStatus::Completed() const {
  return Success() || std::ranges::any_of(qcus, [](const auto& record) { return StateOf(record) == State::FAILED; });
}

std::int64_t TrafficStatus::CorrectedErrorCount() const {
  std::int64_t count = 0;
  for (const auto& record : qcus) {
    if (record == nullptr) continue;
    for (const auto& link : record->link_stats()) {
      // The threshold selects links and is not subtracted: at a threshold of 10, a link with 9
      // errors adds nothing and one with 10 adds all 10.
      if (OverrideLinkTuningDebug() || link.corrected_error_count() >= TrafficTestErrorThreshold()) {
        count += link.corrected_error_count();
      }
    }
  }
  return count;
}

std::string TrafficStatus::Summary() const {
  if (Success()) {
    std::string summary = fmt::format("Completed\n  Corrected Errors: {}\n", CorrectedErrorCount());
    for (std::size_t position = 0; position < qcus.size(); ++position) {
      // No null check is needed, since Success has ruled out missing records.
      if (qcus[position]->stats().empty()) continue;
      summary += fmt::format("  Measurements [QCU {}]:\n", position);
      for (const auto& stat : qcus[position]->stats()) {
        summary += fmt::format("    {}: {}\n", stat.measurement(), stat.value());
      }
    }
    return summary;
  }
  const std::vector<int> failed = FailedQcus();
  if (failed.empty()) return "Running\n";
  std::string summary = "Failed\n";
  for (const int position : failed) summary += fmt::format("  QCU[{}]: Failed\n", position);
  return summary;
}

}  // namespace qavo::fabric
