#include "clustertest/test_result_records.h"

#include <string>

namespace qavo {
namespace {

yorngrpc::TestClusterResult Record(std::string summary, std::size_t passed, std::size_t failed) {
  yorngrpc::TestClusterResult result;
  result.set_summary(std::move(summary));
  result.set_num_passed(static_cast<std::uint32_t>(passed));
  result.set_num_failed(static_cast<std::uint32_t>(failed));
  return result;
}

template <typename Item>
void AddTextForms(const std::vector<Item>& items, yorngrpc::TestClusterResult& result) {
  for (const Item& item : items) result.add_errors(item.String());
}

void AddTexts(const std::vector<std::string>& texts, yorngrpc::TestClusterResult& result) {
  for (const std::string& text : texts) result.add_errors(text);
}

}  // namespace

yorngrpc::TestClusterResult SyncLinkTestRecord(const fabric::SyncLinks& failed, const fabric::SyncLinks& passed) {
  std::string summary = "Sync Link test skipped";
  if (!failed.empty()) {
    summary = "Failed Sync Links:";
  } else if (!passed.empty()) {
    summary = "Sync Link test passed";
  }
  yorngrpc::TestClusterResult result = Record(std::move(summary), passed.size(), failed.size());
  AddTextForms(failed, result);
  return result;
}

yorngrpc::TestClusterResult LinkTrainingTestRecord(const std::vector<fabric::QcuLinkResult>& failed,
                                                   const std::vector<fabric::QcuLinkResult>& passed) {
  yorngrpc::TestClusterResult result =
      Record(failed.empty() ? "All Links Passed" : "Failed Links", passed.size(), failed.size());
  AddTextForms(failed, result);
  return result;
}

yorngrpc::TestClusterResult VersionsTestRecord(const VersionsTestResult& versions) {
  const bool mismatched = !versions.mismatched.empty();
  yorngrpc::TestClusterResult result =
      Record(mismatched ? "Components with mismatched versions found:" : "All component versions are consistent",
             versions.consistent.GetUniqueComponentIDCount(), versions.mismatched.GetUniqueComponentIDCount());
  if (mismatched) AddTexts(versions.mismatched.ListAllVersions(), result);
  return result;
}

yorngrpc::TestClusterResult CablingTestRecord(const CablingTestResult& cabling) {
  std::string summary = "All cables connected as expected";
  if (!cabling.failures.empty()) {
    summary = "Cables not connected as expected:";
  } else if (!cabling.skip_reason.empty()) {
    summary = "Cabling test skipped: " + cabling.skip_reason;
  }
  yorngrpc::TestClusterResult result = Record(std::move(summary), cabling.passes.size(), cabling.failures.size());
  AddTexts(cabling.failures, result);
  return result;
}

yorngrpc::TestClusterResult PfcSettingsTestRecord(const PfcSettingsTestResult& pfc) {
  yorngrpc::TestClusterResult result =
      Record(pfc.failures.empty() ? "All PFC settings as expected" : "PFC settings not as expected:",
             pfc.passes.size(), pfc.failures.size());
  AddTexts(pfc.failures, result);
  return result;
}

yorngrpc::TestClusterResult SkippedGwTrafficTestRecord() { return Record("GW Traffic test skipped", 0, 0); }

}  // namespace qavo
