/*
 * Carries out one requested cluster test and turns its outcome into a reply. The wrapper takes the
 * time and calls the driver, which picks the fabric test by the request's type and hands its
 * outcome to one of two converters together with the matching record function. An error leaves
 * through the converter, the driver and the wrapper untouched, and no reply is made; failed items
 * are no error but end up in the record, from which the verdict is drawn. Helpers for gateway
 * links and link training are built anew for each test from the run's waits and the process's
 * retry counters.
 */
#include "clustertest/test_driver.h"

#include <array>
#include <chrono>
#include <vector>

#include "base/text/quote.h"
#include "clustertest/checks/cluster_gateway_link_check.h"
#include "clustertest/checks/cluster_link_training_check.h"
#include "clustertest/checks/cluster_sync_check.h"
#include "clustertest/test_result_records.h"
#include "clustertest/traffic_test_record.h"
#include "model/error_kinds.h"
#include "schema/enum_text.h"
#include "yorn/yorn_metrics.h"

namespace qavo {
namespace {

// The record of a test whose result lists its failed and passed items.
template <typename TestResult, typename Item>
Result<yorngrpc::TestClusterResult> ToListRecord(
    Result<TestResult> outcome,
    yorngrpc::TestClusterResult (*record)(const std::vector<Item>& failed, const std::vector<Item>& passed)) {
  // Passed on without added text, since callers tell a cancelled agent call by the error itself.
  // TestResult is deduced from the outcome and Item from the record function, so a mismatch of the
  // two does not compile.
  if (!outcome) return Fail(outcome.error());
  return record(outcome->failed, outcome->passed);
}

// For tests whose record function takes the whole result instead of two lists. Errors pass through
// as in ToListRecord.
template <typename TestResult>
Result<yorngrpc::TestClusterResult> ToRecord(Result<TestResult> outcome,
                                             yorngrpc::TestClusterResult (*record)(const TestResult&)) {
  if (!outcome) return Fail(outcome.error());
  return record(*outcome);
}

// The gateway links of a run: through its private fabric core, with the
// run's waits and the process's bring-up counter (none without metrics).
GatewayLinks RunGatewayLinks(const Yorn& yorn, const Logger& log, const ClusterTestTimings& timings) {
  return GatewayLinks(yorn, log, ProcessYornMetrics().gw_link_bringup_retry_count, timings.gateway_links);
}

QcuLinkTrainer RunQcuLinkTrainer(Yorn& yorn, const Logger& log, const ClusterTestTimings& timings) {
  return QcuLinkTrainer(yorn, log, ProcessYornMetrics().qcu_link_training_retry_count, timings.qcu_link_training);
}

// "test \"TCT_...\" <kind>", of that kind.
Error TestTypeError(yorngrpc::TestClusterType type, const ErrorKind& kind) {
  // The number 12, which has no name, gives: test "12" is unknown. Wrapping an error of the kind
  // keeps it detectable with Is() under the new text.
  return Error::Wrap("test " + Quote(EnumText(type)) + " " + std::string(kind.text()), Error::Of(kind));
}

}  // namespace

// Each case logs its start before anything can fail or be skipped, so the log shows the attempt
// even when no record follows. The request's cluster ID is not used here; the caller supplies the
// cluster itself.
Result<yorngrpc::TestClusterResult> RunTestTypeInCluster(const Context& ctx, const Logger& log, Yorn& yorn,
                                                         const yorngrpc::TestClusterRequest& request,
                                                         const fabric::Cluster& cluster,
                                                         const ClusterTestTimings& timings) {
  const LoggerPtr tagged = log.Child(std::array<LogValue, 2>{"operation", "run_test_type_in_cluster"});
  // The fabric tests are the fabric core's: they log on its logger.
  const Logger& fabric_log = yorn.logger();
  switch (request.test()) {
    case yorngrpc::TCT_SYNC_LINK:
      tagged->Notice("test_cluster_sync");
      // The temporary GatewayLinks lives until the end of the full expression, so it outlasts the
      // test that uses it. The same holds for the trainer below.
      return ToListRecord(TestSyncCluster(ctx, yorn, RunGatewayLinks(yorn, fabric_log, timings), cluster,
                                          timings.sync_gateway_link_wait),
                          &SyncLinkTestRecord);
    case yorngrpc::TCT_LINK_TRAINING:
      tagged->Notice("test_cluster_link");
      return ToListRecord(TestLinkCluster(ctx, yorn, RunQcuLinkTrainer(yorn, fabric_log, timings), fabric_log, cluster),
                          &LinkTrainingTestRecord);
    case yorngrpc::TCT_TRAFFIC:
      tagged->Notice("test_cluster_traffic");
      return ToRecord(TestTrafficCluster(ctx, fabric_log, yorn, cluster, timings.qcu_link_traffic), &TrafficTestRecord);
    case yorngrpc::TCT_GW_LINK:
      tagged->Notice("test_cluster_gw_link");
      return ToListRecord(TestGwLinkCluster(ctx, RunGatewayLinks(yorn, fabric_log, timings), cluster),
                          &GwLinkTestRecord);
    case yorngrpc::TCT_VERSIONS:
      tagged->Notice("test_cluster_versions");
      return ToRecord(TestVersionsCluster(ctx, fabric_log, yorn, cluster), &VersionsTestRecord);
    case yorngrpc::TCT_QCUCL_CABLING:
      tagged->Notice("test_cluster_cabling");
      return ToRecord(TestCablingCluster(ctx, yorn, cluster), &CablingTestRecord);
    case yorngrpc::TCT_PFC_SETTINGS:
      tagged->Notice("test_cluster_pfc_settings");
      return ToRecord(TestPFCSettings(ctx, yorn, cluster), &PfcSettingsTestRecord);
    case yorngrpc::TCT_GW_TRAFFIC:
      tagged->Notice("test_cluster_gwtraffic");
      // Gateway traffic runs between domains, so with fewer than two there is nothing to send. The
      // skipped record counts no failures, and the wrapper therefore reports the test as passed.
      if (cluster.QcuLinkDomains().size() < 2) return SkippedGwTrafficTestRecord();
      return ToRecord(TestGwTrafficCluster(ctx, fabric_log, yorn, cluster, timings.gw_traffic), &GwTrafficTestRecord);
    // Reached by TCT_UNDEFINED and by numbers the enum does not name, which a request can still
    // carry.
    default:
      return Fail(TestTypeError(request.test(), ErrEntityIsNotFound));
  }
}

Result<yorngrpc::TestClusterReply> RunClusterTestWrapper(const Context& ctx, const Logger& log, Yorn& yorn,
                                                         const yorngrpc::TestClusterRequest& request,
                                                         const fabric::Cluster& cluster,
                                                         const ClusterTestTimings& timings) {
  // A steady clock, so that a change of the system time during a long test cannot distort the
  // duration.
  const auto start = std::chrono::steady_clock::now();
  Result<yorngrpc::TestClusterResult> result = RunTestTypeInCluster(ctx, log, yorn, request, cluster, timings);
  if (!result) return Fail(result.error());
  yorngrpc::TestClusterReply reply;
  reply.set_duration(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  reply.set_test(request.test());
  // Must stay ahead of the next statement, which moves the record out of `result`. No failed items
  // means passed, even when no item was checked at all.
  reply.set_passed(result->num_failed() == 0);
  *reply.mutable_result() = std::move(*result);
  return reply;
}

}  // namespace qavo
