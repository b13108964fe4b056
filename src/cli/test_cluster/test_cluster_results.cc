#include "cli/test_cluster/test_cluster_results.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/json_writer.h"
#include "cli/output/json_output.h"
#include "qavoadmin.pb.h"
#include "schema/test_cluster_type_names.h"

namespace qavo::cli {

namespace {

void WriteTestResult(JsonWriter& writer, const TestResult& result) {
  writer.BeginObject();
  writer.Key("TestType");
  writer.String(result.TestType);
  writer.Key("Duration");
  writer.Double(result.Duration);
  writer.Key("Summary");
  writer.String(result.Summary);
  writer.Key("NumPassed");
  writer.Uint(result.NumPassed);
  writer.Key("NumFailed");
  writer.Uint(result.NumFailed);
  writer.Key("Errors");
  if (result.Errors.empty()) {
    writer.Null();
  } else {
    writer.BeginArray();
    for (const std::string& error : result.Errors) writer.String(error);
    writer.EndArray();
  }
  writer.EndObject();
}

Result<void> ShowTestResults(const CmdConfigs& config, const TestResults& results) {
  if (config.show_json) {
    config.Out() << TestResultsJson(results) << "\n";
  } else {
    config.Out() << "Showing test results for cluster " << results.ClusterID << "\n";
    TestResultsTable(results).Fprint(config.Out());
  }
  const bool failed = std::ranges::any_of(results.TestResults, [](const TestResult& r) { return r.NumFailed > 0; });
  if (failed) return Fail(Error("Some tests failed"));
  return {};
}

}  // namespace

TestResults ToTestResults(const yorngrpc::TestClusterStatusReply& reply) {
  TestResults results{.ClusterID = reply.cluster_id(), .TestResults = {}};
  for (const yorngrpc::TestClusterReply& test : reply.test_cluster_reply()) {
    const yorngrpc::TestClusterResult& result = test.result();
    results.TestResults.push_back({.TestType = std::string(GetTestClusterTypeStr(test.test())),
                                   .Duration = test.duration(),
                                   .Summary = result.summary(),
                                   .NumPassed = result.num_passed(),
                                   .NumFailed = result.num_failed(),
                                   .Errors = {result.errors().begin(), result.errors().end()}});
  }
  return results;
}

std::string TestResultsJson(const TestResults& results) {
  JsonWriter writer = JsonWriter::Indented(std::string(kRecordIndent));
  writer.BeginObject();
  writer.Key("ClusterID");
  writer.String(results.ClusterID);
  writer.Key("TestResults");
  writer.BeginArray();
  for (const TestResult& result : results.TestResults) WriteTestResult(writer, result);
  writer.EndArray();
  writer.EndObject();
  return std::move(writer).Take();
}

PrettyTable TestResultsTable(const TestResults& results) {
  PrettyTable table;
  table.AddHeader({"Test Type", "Duration", "Passed", "Summary"});
  table.AddSeparator();
  for (const TestResult& result : results.TestResults) {
    table.AddRow({result.TestType, fmt::format("{:0.2f}s", result.Duration),
                  fmt::format("{}/{}", result.NumPassed, std::uint64_t{result.NumPassed} + result.NumFailed),
                  result.Summary});
    for (const std::string& error : result.Errors) table.AddRow({"", "", "", error});
  }
  table.AddSeparator();
  return table;
}

Result<void> GetAsyncTestStatus(const CmdConfigs& config) {
  const Result<yorngrpc::TestClusterStatusReply> status = config.client->TestClusterStatus(config.ctx);
  if (!status) return Fail(status.error());
  switch (status->test_state()) {
    case yorngrpc::TCS_STOPPED:
      return Fail(Error("no results available. Last test in cluster " + status->cluster_id() + " was stopped"));
    case yorngrpc::TCS_RUNNING:
      return Fail(Error("no results available. Test in cluster " + status->cluster_id() + " is in progress"));
    default:
      return ShowTestResults(config, ToTestResults(*status));
  }
}

}  // namespace qavo::cli
