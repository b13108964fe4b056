/*
 * Turns the controller's status reply into TestResults and prints them as indented JSON or as a
 * table. GetAsyncTestStatus fetches the reply, turns the stopped and running states into errors
 * and passes the rest through ToTestResults to ShowTestResults. That step chooses the form and
 * then makes a failed check the failure of the command.
 */
#include "cli/test_cluster/test_cluster_results.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/text/json_writer.h"
#include "cli/output/json_output.h"
#include "qavoadmin.pb.h"
#include "schema/test_cluster_type_names.h"

namespace qavo::cli {

namespace {

void WriteTestResult(JsonWriter& writer, const TestResult& result) {
  writer.BeginObject();
  writer.Key("TestType");
  writer.String(result.test_type);
  writer.Key("Duration");
  // Written as the number received, unlike in the table, which rounds it to two decimals.
  writer.Double(result.duration);
  writer.Key("Summary");
  writer.String(result.summary);
  writer.Key("NumPassed");
  writer.Uint(result.num_passed);
  writer.Key("NumFailed");
  writer.Uint(result.num_failed);
  writer.Key("Errors");
  // A test without errors gets null here, while the enclosing `TestResults` stays an array even
  // when it is empty.
  if (result.errors.empty()) {
    writer.Null();
  } else {
    writer.BeginArray();
    for (const std::string& error : result.errors) writer.String(error);
    writer.EndArray();
  }
  writer.EndObject();
}

Result<void> ShowTestResults(const CmdConfigs& config, const TestResults& results) {
  if (config.show_json) {
    config.Out() << TestResultsJson(results) << "\n";
  } else {
    config.Out() << "Showing test results for cluster " << results.cluster_id << "\n";
    TestResultsTable(results).Fprint(config.Out());
  }
  // Checked after printing, so the user sees the results along with the error. One failed check in
  // one test is enough, and an empty list counts as success.
  const bool failed = std::ranges::any_of(results.test_results, [](const TestResult& r) { return r.num_failed > 0; });
  if (failed) return Fail(Error("Some tests failed"));
  return {};
}

}  // namespace

TestResults ToTestResults(const yorngrpc::TestClusterStatusReply& reply) {
  TestResults results{.cluster_id = reply.cluster_id(), .test_results = {}};
  for (const yorngrpc::TestClusterReply& test : reply.test_cluster_reply()) {
    // If the reply leaves the result unset, protobuf returns the default message: an empty
    // summary, zero counts and no errors.
    const yorngrpc::TestClusterResult& result = test.result();
    results.test_results.push_back({.test_type = std::string(GetTestClusterTypeStr(test.test())),
                                    .duration = test.duration(),
                                    .summary = result.summary(),
                                    .num_passed = result.num_passed(),
                                    .num_failed = result.num_failed(),
                                    .errors = {result.errors().begin(), result.errors().end()}});
  }
  return results;
}

std::string TestResultsJson(const TestResults& results) {
  JsonWriter writer = JsonWriter::Indented(std::string(kRecordIndent));
  writer.BeginObject();
  writer.Key("ClusterID");
  writer.String(results.cluster_id);
  writer.Key("TestResults");
  writer.BeginArray();
  for (const TestResult& result : results.test_results) WriteTestResult(writer, result);
  writer.EndArray();
  writer.EndObject();
  return std::move(writer).Take();
}

PrettyTable TestResultsTable(const TestResults& results) {
  PrettyTable table;
  table.AddHeader({"Test Type", "Duration", "Passed", "Summary"});
  table.AddSeparator();
  for (const TestResult& result : results.test_results) {
    // The passed count is widened to 64 bits before the addition, so the total of two large counts
    // does not wrap at 32 bits. With 3 passed and 1 failed the cell reads 3/4.
    table.AddRow({result.test_type, fmt::format("{:0.2f}s", result.duration),
                  fmt::format("{}/{}", result.num_passed, std::uint64_t{result.num_passed} + result.num_failed),
                  result.summary});
    // Errors go below the summary of their test, with the other cells left blank.
    for (const std::string& error : result.errors) table.AddRow({"", "", "", error});
  }
  table.AddSeparator();
  return table;
}

// Asks for the state once and does not wait for a running test to end.
Result<void> GetAsyncTestStatus(const CmdConfigs& config) {
  const Result<yorngrpc::TestClusterStatusReply> status = config.client->TestClusterStatus(config.ctx);
  if (!status) return Fail(status.error());
  switch (status->test_state()) {
    case yorngrpc::TCS_STOPPED:
      return Fail(Error("no results available. Last test in cluster " + status->cluster_id() + " was stopped"));
    case yorngrpc::TCS_RUNNING:
      return Fail(Error("no results available. Test in cluster " + status->cluster_id() + " is in progress"));
    // Takes in the undefined state as well as the finished one; a reply without tests then shows
    // an empty list and succeeds.
    default:
      return ShowTestResults(config, ToTestResults(*status));
  }
}

}  // namespace qavo::cli
