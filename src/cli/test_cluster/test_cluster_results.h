// The results of the controller's last cluster test run as the test
// cluster command shows them: one record per test (display name, duration,
// summary, checks passed and failed, error texts), as a table or as JSON,
// and the status query that fetches and shows them.
//
// Thread-safety: as the run's client and output stream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error/error.h"
#include "cli/frame/cmd_configs.h"
#include "cli/output/pretty_table.h"

namespace yorngrpc {
class TestClusterStatusReply;
}  // namespace yorngrpc

namespace qavo::cli {

// One test of a run. In JSON the keys are the field names.
struct TestResult {
  std::string test_type;
  // Seconds, as the controller measured them.
  double duration = 0;
  std::string summary;
  std::uint32_t num_passed = 0;
  std::uint32_t num_failed = 0;
  std::vector<std::string> errors;
};

struct TestResults {
  std::string cluster_id;
  std::vector<TestResult> test_results;
};

// The results of a status record, one per reply in its order.
TestResults ToTestResults(const yorngrpc::TestClusterStatusReply& reply);

// The JSON form: one tab of indentation per level, an empty result list as
// [] and a test without error texts with "Errors": null.
std::string TestResultsJson(const TestResults& results);

// The table: a row per test, then a row per error text of that test.
PrettyTable TestResultsTable(const TestResults& results);

// Fetches the status of the last run and shows its results. A run stopped
// or still going on has no results: the outcome is an error naming the
// cluster. After the results, the outcome is the error "Some tests failed"
// when a test failed a check. Errors come unformatted; the caller says in
// which mode they happened.
Result<void> GetAsyncTestStatus(const CmdConfigs& config);

}  // namespace qavo::cli
