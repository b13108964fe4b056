/*
 * Builds the service object, starts it, and passes each RPC to the handler class that has a method
 * for it. The constructor only wires the collaborators and handler classes together. NewServer
 * then takes the steps that can fail, autodiscovery first and the restore from the store second,
 * and touches the metrics only after both have succeeded. Calls are routed at compile time: the
 * method tables expand into one Server method per RPC, and each expansion picks its area by
 * testing which handler class the call compiles with, so no lookup happens at run time.
 */
#include "server/server.h"

#include <type_traits>
#include <utility>

#include "clustertest/test_cluster_controller_impl.h"
#include "clustertest/test_driver.h"
#include "discovery/auto_discovery_service_impl.h"
#include "logging/logger_impl.h"
#include "qavoadmin.pb.h"
#include "qavodiag.pb.h"
#include "qavouser.pb.h"
#include "server/pipeline/call_logger.h"

namespace qavo {
namespace {

// Calls `call` with the one area, of `area` and `others`, that it can be
// called with.
template <typename Call, typename Area, typename... Others>
decltype(auto) CallServingArea(const Call& call, Area& area, Others&... others) {
  // The routing lambda names its return type with decltype, so for an area without the method the
  // test is simply false. With a deduced return type, the same test would have to compile the
  // lambda's body and would break the build.
  if constexpr (std::is_invocable_v<const Call&, Area&>) {
    // Looks only at the areas after this one; those before it were already found not to fit, so a
    // match here is the only one.
    static_assert(!(std::is_invocable_v<const Call&, Others&> || ...), "a method that two areas serve");
    return call(area);
  } else {
    // Stops the build once the last area has been tried without a match.
    static_assert(sizeof...(Others) > 0, "a method that no area serves");
    // Drops the front area and tries the next: a method that only cluster_tests_ has is reached
    // after five such steps.
    return CallServingArea(call, others...);
  }
}

}  // namespace

// Members are initialised in the order the class declares them, whatever the order here. The
// handler classes are given log_, *test_cluster_controller_, sd_file_ and callers_, so those must
// stay declared above them. inputs.logger is used several times and is therefore not moved.
Server::Server(ServerInputs inputs)
    : storage_(inputs.storage),
      yorn_(inputs.yorn),
      controller_(inputs.controller),
      metrics_(inputs.metrics),
      log_(NewFromLogger(inputs.logger, "component", "server")),
      version_(std::move(inputs.version)),
      ignore_agent_version_(inputs.ignore_agent_version),
      test_cluster_controller_(inputs.test_cluster_controller
                                   ? std::move(inputs.test_cluster_controller)
                                   : NewTestClusterControllerImpl(inputs.logger, std::move(inputs.cluster_test_yorns),
                                                                  &RunClusterTestWrapper)),
      autodiscovery_(inputs.autodiscovery ? std::move(inputs.autodiscovery)
                                          : discovery::NewAutoDiscoverServiceImpl(inputs.logger)),
      sd_file_(storage_, std::move(inputs.prometheus_sd_config_file), log_),
      callers_(storage_, inputs.secure, log_),
      partitions_(storage_, yorn_, controller_, metrics_, *test_cluster_controller_, callers_, log_),
      allocations_users_(storage_, controller_, callers_, inputs.secure, inputs.credentials, log_),
      agents_clusters_(storage_, yorn_, metrics_, *test_cluster_controller_, sd_file_, version_, ignore_agent_version_,
                       log_),
      discovery_attributes_(storage_, yorn_, *autodiscovery_, callers_, log_),
      diagnostics_(storage_, yorn_, inputs.traffic_timings, log_),
      cluster_tests_(storage_, yorn_, *test_cluster_controller_, log_),
      autodiscovery_listen_interfaces_(std::move(inputs.autodiscovery_listen_interfaces)),
      partition_config_timeout_(inputs.partition_config_timeout),
      secure_mode_(inputs.secure),
      key_checks_(std::move(inputs.access_key_check), inputs.access_key_check_slots) {}

const Logger& Server::logger(const Context& ctx) const { return CallLoggerOr(ctx, *log_); }

Result<void> Server::WritePrometheusSDConfigFile() { return sd_file_.Write(); }

void Server::Close() {
  // Stopping cannot fail here; the record is kept for a service that could.
  autodiscovery_->Stop();
  test_cluster_controller_->Close();
}

// Each method runs in the one handler class whose public interface has it.
#define QAVO_SERVER_ROUTE(service, method, request, reply)                                                  \
  QAVO_RPC_SERVED_RESULT(reply) Server::method(const Context& ctx, const yorngrpc::request& req) {          \
    const auto call = [&](auto& area) -> decltype(area.method(ctx, req)) { return area.method(ctx, req); }; \
    return CallServingArea(call, partitions_, allocations_users_, agents_clusters_, discovery_attributes_,  \
                           diagnostics_, cluster_tests_);                                                   \
  }
QAVO_USER_SERVICE_METHODS(QAVO_SERVER_ROUTE)
QAVO_ADMIN_SERVICE_METHODS(QAVO_SERVER_ROUTE)
QAVO_DIAG_SERVICE_METHODS(QAVO_SERVER_ROUTE)
#undef QAVO_SERVER_ROUTE

Result<std::unique_ptr<Server>> NewServer(ServerInputs inputs) {
  auto server = std::make_unique<Server>(std::move(inputs));
  // Nothing has been read from the store yet, so a failure here ends the start before any agent or
  // partition is opened.
  if (auto started = server->autodiscovery_->Start(server->autodiscovery_listen_interfaces_); !started) {
    return Fail(started.error());
  }
  if (auto restored = server->Startup(); !restored) return Fail(restored.error());
  // The metrics belong to the caller and outlive a server whose start failed, so they are
  // registered only when no failing step is left.
  server->metrics_.Register();
  server->metrics_.UpdateAll();
  return server;
}

Result<std::unique_ptr<ThreadSafeServer>> NewThreadSafeServer(ServerInputs inputs) {
  Result<std::unique_ptr<Server>> server = NewServer(std::move(inputs));
  if (!server) return Fail(server.error());
  return std::make_unique<ThreadSafeServer>(std::move(*server));
}

}  // namespace qavo
