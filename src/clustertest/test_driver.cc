#include "clustertest/test_driver.h"

#include <array>
#include <chrono>

#include "base/quote.h"
#include "clustertest/test_result_records.h"
#include "model/error_kinds.h"
#include "schema/enum_text.h"

namespace qavo {
namespace {

template <typename TestResult>
Result<yorngrpc::TestClusterResult> ToRecord(Result<TestResult> outcome,
                                             yorngrpc::TestClusterResult (*record)(const TestResult&)) {
  if (!outcome) return Fail(outcome.error());
  return record(*outcome);
}

// "test \"TCT_...\" <kind>", of that kind.
Error TestTypeError(yorngrpc::TestClusterType type, const ErrorKind& kind) {
  return Error::Wrap("test " + Quote(EnumText(type)) + " " + std::string(kind.text()), Error::Of(kind));
}

// The tests that arrive with later work fail as not implemented.
Result<yorngrpc::TestClusterResult> NotImplemented(yorngrpc::TestClusterType type) {
  return Fail(TestTypeError(type, ErrNotImplemented));
}

}  // namespace

Result<yorngrpc::TestClusterResult> RunTestTypeInCluster(const Context& ctx, const Logger& log, Yorn& yorn,
                                                         const yorngrpc::TestClusterRequest& request,
                                                         const fabric::Cluster& cluster) {
  const LoggerPtr tagged = log.Child(std::array<LogValue, 2>{"operation", "run_test_type_in_cluster"});
  switch (request.test()) {
    case yorngrpc::TCT_SYNC_LINK:
      tagged->Notice("test_cluster_sync");
      return NotImplemented(request.test());
    case yorngrpc::TCT_LINK_TRAINING:
      tagged->Notice("test_cluster_link");
      return NotImplemented(request.test());
    case yorngrpc::TCT_TRAFFIC:
      tagged->Notice("test_cluster_traffic");
      return NotImplemented(request.test());
    case yorngrpc::TCT_GW_LINK:
      tagged->Notice("test_cluster_gw_link");
      return NotImplemented(request.test());
    case yorngrpc::TCT_VERSIONS:
      tagged->Notice("test_cluster_versions");
      return ToRecord(TestVersionsCluster(ctx, log, yorn, cluster), &VersionsTestRecord);
    case yorngrpc::TCT_QCUCL_CABLING:
      tagged->Notice("test_cluster_cabling");
      return ToRecord(TestCablingCluster(ctx, yorn, cluster), &CablingTestRecord);
    case yorngrpc::TCT_PFC_SETTINGS:
      tagged->Notice("test_cluster_pfc_settings");
      return ToRecord(TestPFCSettings(ctx, yorn, cluster), &PfcSettingsTestRecord);
    case yorngrpc::TCT_GW_TRAFFIC:
      tagged->Notice("test_cluster_gwtraffic");
      if (cluster.QcuLinkDomains().size() < 2) return SkippedGwTrafficTestRecord();
      return NotImplemented(request.test());
    default:
      return Fail(TestTypeError(request.test(), ErrEntityIsNotFound));
  }
}

Result<yorngrpc::TestClusterReply> RunClusterTestWrapper(const Context& ctx, const Logger& log, Yorn& yorn,
                                                         const yorngrpc::TestClusterRequest& request,
                                                         const fabric::Cluster& cluster) {
  const auto start = std::chrono::steady_clock::now();
  Result<yorngrpc::TestClusterResult> result = RunTestTypeInCluster(ctx, log, yorn, request, cluster);
  if (!result) return Fail(result.error());
  yorngrpc::TestClusterReply reply;
  reply.set_duration(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  reply.set_test(request.test());
  reply.set_passed(result->num_failed() == 0);
  *reply.mutable_result() = std::move(*result);
  return reply;
}

}  // namespace qavo
