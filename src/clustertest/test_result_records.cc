/*
 * Turns the outcome of each cluster test into a TestClusterResult. Each function picks a summary
 * and takes the counts from the outcome, Record fills in those three fields, and AddTextForms or
 * AddTexts then appends the error lines. Passed items appear only in the count, never as lines.
 * The functions keep no state between calls, so a record depends on its arguments alone.
 */
#include "clustertest/test_result_records.h"

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/error/status_error.h"

namespace qavo {
namespace {

// Leaves the errors empty; callers append them afterwards, so num_failed and the number of error
// lines are independent and may differ.
yorngrpc::TestClusterResult Record(std::string summary, std::size_t passed, std::size_t failed) {
  yorngrpc::TestClusterResult result;
  result.set_summary(std::move(summary));
  // The counts come from container sizes and are narrowed explicitly to the 32 bits of the
  // message's fields.
  result.set_num_passed(static_cast<std::uint32_t>(passed));
  result.set_num_failed(static_cast<std::uint32_t>(failed));
  return result;
}

// Item needs a String() method; each item gives one error line, in the order of the vector.
template <typename Item>
void AddTextForms(const std::vector<Item>& items, yorngrpc::TestClusterResult& result) {
  for (const Item& item : items) result.add_errors(item.String());
}

void AddTexts(const std::vector<std::string>& texts, yorngrpc::TestClusterResult& result) {
  for (const std::string& text : texts) result.add_errors(text);
}

// Callers fill this by position, and all three members have the same type, so a swapped order
// would compile and give the wrong summary. The views point to string literals in the callers.
struct LinkSummaries {
  std::string_view failed;
  std::string_view passed;
  std::string_view skipped;
};

// The record of a link test that may find no links to test: the failed
// links' texts, under the summary of the first of failed, passed and
// skipped that applies.
template <typename Link>
yorngrpc::TestClusterResult SkippableLinkRecord(const std::vector<Link>& failed, const std::vector<Link>& passed,
                                                const LinkSummaries& summaries) {
  // Skipped holds only when both lists are empty. A single failure outweighs any number of passes:
  // one failed and five passed links give the failed summary with counts 5 and 1.
  std::string_view summary = summaries.skipped;
  if (!failed.empty()) {
    summary = summaries.failed;
  } else if (!passed.empty()) {
    summary = summaries.passed;
  }
  yorngrpc::TestClusterResult result = Record(std::string(summary), passed.size(), failed.size());
  AddTextForms(failed, result);
  return result;
}

}  // namespace

yorngrpc::TestClusterResult SyncLinkTestRecord(const fabric::SyncLinks& failed, const fabric::SyncLinks& passed) {
  return SkippableLinkRecord(failed, passed, {"Failed Sync Links:", "Sync Link test passed", "Sync Link test skipped"});
}

// Has no skipped summary, unlike the other two link records: with both lists empty it reports that
// all links passed, with counts of 0.
yorngrpc::TestClusterResult LinkTrainingTestRecord(const std::vector<fabric::QcuLinkResult>& failed,
                                                   const std::vector<fabric::QcuLinkResult>& passed) {
  yorngrpc::TestClusterResult result =
      Record(failed.empty() ? "All Links Passed" : "Failed Links", passed.size(), failed.size());
  AddTextForms(failed, result);
  return result;
}

yorngrpc::TestClusterResult GwLinkTestRecord(const std::vector<fabric::GatewayLinkConnectionStatus>& failed,
                                             const std::vector<fabric::GatewayLinkConnectionStatus>& passed) {
  return SkippableLinkRecord(failed, passed, {"Failed GW Links:", "GW Link test passed", "GW Link test skipped"});
}

// The counts are of distinct component IDs, while the error lines come from the full list of
// mismatched versions. Two agents with the same consistent AGENT version therefore count as one
// passed component.
yorngrpc::TestClusterResult VersionsTestRecord(const VersionsTestResult& versions) {
  const bool mismatched = !versions.mismatched.empty();
  yorngrpc::TestClusterResult result =
      Record(mismatched ? "Components with mismatched versions found:" : "All component versions are consistent",
             versions.consistent.GetUniqueComponentIDCount(), versions.mismatched.GetUniqueComponentIDCount());
  if (mismatched) AddTexts(versions.mismatched.ListAllVersions(), result);
  return result;
}

// Failures take precedence over a skip reason in the summary. With failures present the reason
// moves to the end of the errors, so it is reported in both cases.
yorngrpc::TestClusterResult CablingTestRecord(const CablingTestResult& cabling) {
  const bool skipped = !cabling.skip_reason.empty();
  const std::string skip_text = "Cabling test skipped: " + cabling.skip_reason;
  std::string summary = "All cables connected as expected";
  if (!cabling.failures.empty()) {
    summary = "Cables not connected as expected:";
  } else if (skipped) {
    summary = skip_text;
  }
  // The counts come from the lists alone, so the skip line appended below is not a failure: one
  // failed cable and a skip reason give two error lines but num_failed 1.
  yorngrpc::TestClusterResult result = Record(std::move(summary), cabling.passes.size(), cabling.failures.size());
  AddTexts(cabling.failures, result);
  // After failures, the last line says why the count stops short of the
  // expected cables.
  if (!cabling.failures.empty() && skipped) result.add_errors(skip_text);
  return result;
}

yorngrpc::TestClusterResult PfcSettingsTestRecord(const PfcSettingsTestResult& pfc) {
  yorngrpc::TestClusterResult result =
      Record(pfc.failures.empty() ? "All PFC settings as expected" : "PFC settings not as expected:", pfc.passes.size(),
             pfc.failures.size());
  AddTexts(pfc.failures, result);
  return result;
}

yorngrpc::TestClusterResult SkippedGwTrafficTestRecord() { return Record("GW Traffic test skipped", 0, 0); }

// Builds the lines in the order of the results and counts only the passes; the failures follow by
// subtraction. An empty vector gives the passed summary with counts of 0.
yorngrpc::TestClusterResult GwTrafficTestRecord(const std::vector<GwTrafficRunResult>& results) {
  std::size_t passed = 0;
  std::vector<std::string> lines;
  for (const GwTrafficRunResult& result : results) {
    const std::string x = result.partition.x_agent.String();
    const std::string y = result.partition.y_agent.String();
    // Checked before the status, because a pair may carry an error together with a successful
    // status and must then count as failed. The continue also keeps the status of such a pair out
    // of the lines.
    if (result.error) {
      lines.push_back(fmt::format("Error during gwtraffic test for {}:1 -- {}:2", x, y));
      lines.push_back(StatusErrorText(*result.error));
      continue;
    }
    if (result.status.Success()) {
      ++passed;
      continue;
    }
    lines.push_back(fmt::format("Failed gwtraffic test for {}:1 -- {}:2", x, y));
    // Kept in a named local because the loop below holds pointers into it.
    const fabric::GwTrafficStatusPair::FailedQcusPair failed = result.status.FailedQcus();
    // Pairs each agent's text with its own failed QCUs by pointer, which avoids copying the maps,
    // and lists the x agent's QCUs before the y agent's.
    for (const auto& [agent, qcus] : {std::pair{&x, &failed.x_agent}, std::pair{&y, &failed.y_agent}}) {
      for (const auto& [hw_id, text] : *qcus) lines.push_back(fmt::format("{} - QCU {}: {}", *agent, hw_id, text));
    }
  }
  // Covers pairs with an error as well as pairs with a failed status, since neither raised the
  // pass count. This is a number of pairs, not of QCUs: one pair with three failed QCUs adds 1
  // here and four lines.
  const std::size_t failed = results.size() - passed;
  yorngrpc::TestClusterResult result =
      Record(failed > 0 ? "GW Traffic test failed" : "GW Traffic test passed", passed, failed);
  AddTexts(lines, result);
  return result;
}

}  // namespace qavo
