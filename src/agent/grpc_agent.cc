#include "agent/grpc_agent.h"

#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "agent/agent_connection.h"
#include "agent/call_deadline.h"
#include "agent/call_queue.h"
#include "agent/caller_queue.h"
#include "agent/grpc_errors.h"
#include "agent/remote_method.h"
#include "base/semantic_version.h"
#include "model/platform_attributes.h"
#include "schema/message_text.h"

namespace qavo {
namespace {

constexpr std::string_view kPingPayload = "Hello there";

template <typename Reply>
Result<void> WithoutReply(const Result<Reply>& result) {
  if (!result) return Fail(result.error());
  return {};
}

// A completion for an operation's reply that passes on only whether it
// came.
template <typename Reply>
Completion<Reply> WithoutReply(Completion<void> done) {
  return [done = std::move(done)](Result<Reply> reply) { done(WithoutReply(reply)); };
}

}  // namespace

Result<std::unique_ptr<GrpcAgent>> GrpcAgent::New(AgentID id, std::string address, GrpcAgentOptions options) {
  auto [details, check] = AgentDetails::New(std::move(id), Platform::UNSUPPORTED, {}, address);
  if (!check) return Fail(check.error());
  return std::unique_ptr<GrpcAgent>(new GrpcAgent(std::move(details), std::move(address), std::move(options)));
}

GrpcAgent::GrpcAgent(AgentDetails details, std::string address, GrpcAgentOptions options)
    : details_(std::move(details)), addr_(std::move(address)), options_(std::move(options)) {}

AgentID GrpcAgent::ID() const { return details_.ID(); }

void GrpcAgent::SetID(AgentID id) { details_.SetID(std::move(id)); }

Result<void> GrpcAgent::IsValid() const { return details_.IsValid(); }

CheckedAgentDetails GrpcAgent::Details() const { return details_.Clone(); }

Result<void> GrpcAgent::Dial() {
  auto connection = AgentConnection::Open(addr_, ID().String(), options_.logger, options_.latency, *options_.calls);
  std::unique_lock lock(connection_mu_);
  connection_ = std::move(connection);
  return {};
}

Result<void> GrpcAgent::Close() {
  std::shared_ptr<AgentConnection> connection;
  {
    std::unique_lock lock(connection_mu_);
    connection = std::exchange(connection_, nullptr);
  }
  if (connection) connection->Close();
  return {};
}

Result<std::shared_ptr<AgentConnection>> GrpcAgent::Connection() const {
  std::shared_lock lock(connection_mu_);
  if (!connection_) return Fail(Error("agent is not connected"));
  return connection_;
}

std::string GrpcAgent::ErrorDetails(std::string_view operation) const {
  return fmt::format("Agent {}: {}", ID(), operation);
}

template <typename Stub, typename Request, typename Reply>
void GrpcAgent::StartUnder(const Context& call_ctx, const RemoteMethod<Stub, Request, Reply>& method, Request request,
                           std::type_identity_t<Completion<Reply>> done) const {
  const auto connection = Connection();
  if (!connection) return done(Fail(connection.error()));
  (*connection)->Start(call_ctx, method, std::move(request), std::move(done));
}

template <typename Stub, typename Request, typename Reply>
void GrpcAgent::StartOnce(const Context& ctx, const RemoteMethod<Stub, Request, Reply>& method, Request request,
                          std::type_identity_t<Completion<Reply>> done) const {
  StartUnder(CallContext(ctx, options_.call_timeout), method, std::move(request), std::move(done));
}

template <typename Stub, typename Request, typename Reply>
void GrpcAgent::StartRemote(const Context& ctx, std::string_view operation,
                            const RemoteMethod<Stub, Request, Reply>& method, Request request,
                            std::type_identity_t<Completion<Reply>> done) {
  StartVersionCheck(ctx, [this, ctx, operation, &method, request = std::move(request),
                          done = std::move(done)](Result<void> checked) mutable {
    if (!checked) return done(Fail(checked.error()));
    StartOnce(ctx, method, std::move(request), [this, operation, done = std::move(done)](Result<Reply> reply) {
      if (!reply) return done(Fail(ExtendGrpcErrMsg(reply.error(), ErrorDetails(operation))));
      done(std::move(reply));
    });
  });
}

template <typename Stub, typename Request, typename Reply>
Result<Reply> GrpcAgent::Remote(const Context& ctx, std::string_view operation,
                                const RemoteMethod<Stub, Request, Reply>& method, const Request& request) {
  return AwaitOnCaller<Reply>(
      [&](Completion<Reply> done) { StartRemote(ctx, operation, method, request, std::move(done)); });
}

void GrpcAgent::StartVersionCheck(const Context& ctx, Completion<void> done) {
  if (options_.ignore_version) return done({});
  StartOnce(ctx, agent_methods::kGetVersion, yorngrpc::VersionRequest(),
            [this, done = std::move(done)](Result<yorngrpc::VersionReply> reply) {
              if (!reply) return done(Fail(ExtendGrpcErrMsg(reply.error(), ErrorDetails("check_version"))));
              done(version::Validate("qavo-server", options_.qavo_version, ID().String(), reply->version()));
            });
}

Result<void> GrpcAgent::CheckVersion(const Context& ctx) {
  return AwaitOnCaller<void>([&](Completion<void> done) { StartVersionCheck(ctx, std::move(done)); });
}

Result<std::chrono::nanoseconds> GrpcAgent::Ping(const Context& ctx) {
  return AwaitOnCaller<std::chrono::nanoseconds>(
      [&](Completion<std::chrono::nanoseconds> done) { AsyncPing(ctx, std::move(done)); });
}

void GrpcAgent::AsyncPing(const Context& ctx, Completion<std::chrono::nanoseconds> done) {
  StartVersionCheck(ctx, [this, ctx, done = std::move(done)](Result<void> checked) mutable {
    if (!checked) return done(Fail(checked.error()));
    yorngrpc::PingMessage ping;
    ping.set_payload(std::string(kPingPayload));
    const auto start = std::chrono::steady_clock::now();
    StartOnce(ctx, agent_methods::kGetPong, std::move(ping),
              [start, done = std::move(done)](Result<yorngrpc::PongMessage> pong) {
                const auto elapsed =
                    std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
                if (!pong) return done(Fail(Error(fmt::format("ping failed: {}", StatusErrorText(pong.error())))));
                if (pong->payload() != kPingPayload)
                  return done(Fail(Error("pong payload did not match ping payload")));
                done(elapsed);
              });
  });
}

Result<yorngrpc::InfoReply> GrpcAgent::GetInfo(const Context& ctx) {
  return AwaitOnCaller<yorngrpc::InfoReply>(
      [&](Completion<yorngrpc::InfoReply> done) { AsyncGetInfo(ctx, std::move(done)); });
}

void GrpcAgent::AsyncGetInfo(const Context& ctx, Completion<yorngrpc::InfoReply> done) {
  StartRemote(ctx, "get_info", agent_methods::kGetInfo, yorngrpc::InfoRequest(),
              [this, done = std::move(done)](Result<yorngrpc::InfoReply> reply) {
                if (!reply) return done(std::move(reply));
                done(StoreInfo(std::move(*reply)));
              });
}

Result<yorngrpc::InfoReply> GrpcAgent::StoreInfo(yorngrpc::InfoReply reply) {
  const auto platform = ToPlatform(reply.platform());
  if (!platform) return Fail(ExtendGrpcErrMsg(platform.error(), ErrorDetails("get_info")));
  const auto& reported = reply.platform_attributes();
  PlatformAttributes attributes(*platform, AttributeMap(reported.begin(), reported.end()));
  if (auto valid = attributes.Validate(); !valid) {
    // The platform is stored all the same; the attributes stay as they were.
    details_.SetPlatform(*platform);
    return Fail(ExtendGrpcErrMsg(valid.error(), ErrorDetails("get_info")));
  }
  details_.SetPlatformAndAttrs(*platform, std::move(attributes));
  return reply;
}

Result<yorngrpc::QcuAttributesReply> GrpcAgent::GetQCUAttributes(const Context& ctx,
                                                                 const yorngrpc::QcuAttributesRequest& request) {
  return AwaitOnCaller<yorngrpc::QcuAttributesReply>(
      [&](Completion<yorngrpc::QcuAttributesReply> done) { AsyncGetQCUAttributes(ctx, request, std::move(done)); });
}

void GrpcAgent::AsyncGetQCUAttributes(const Context& ctx, yorngrpc::QcuAttributesRequest request,
                                      Completion<yorngrpc::QcuAttributesReply> done) {
  StartRemote(ctx, "get_qcu_attributes", agent_methods::kGetQcuAttributes, std::move(request), std::move(done));
}

Result<yorngrpc::SetQcuAttributesReply> GrpcAgent::SetQCUAttributes(const Context& ctx,
                                                                    const yorngrpc::SetQcuAttributesRequest& request) {
  return Remote(ctx, "set_qcu_attributes", agent_methods::kSetQcuAttributes, request);
}

Result<yorngrpc::QCUStatusReply> GrpcAgent::GetQCUStatus(const Context& ctx) {
  return AwaitOnCaller<yorngrpc::QCUStatusReply>(
      [&](Completion<yorngrpc::QCUStatusReply> done) { AsyncGetQCUStatus(ctx, std::move(done)); });
}

void GrpcAgent::AsyncGetQCUStatus(const Context& ctx, Completion<yorngrpc::QCUStatusReply> done) {
  StartRemote(ctx, "get_qcu_status", agent_methods::kGetQCUStatus, yorngrpc::QCUStatusRequest(), std::move(done));
}

Result<yorngrpc::NetInterfaceStatusReply> GrpcAgent::GetNetInterfaceStatus(const Context& ctx) {
  return AwaitOnCaller<yorngrpc::NetInterfaceStatusReply>(
      [&](Completion<yorngrpc::NetInterfaceStatusReply> done) { AsyncGetNetInterfaceStatus(ctx, std::move(done)); });
}

void GrpcAgent::AsyncGetNetInterfaceStatus(const Context& ctx, Completion<yorngrpc::NetInterfaceStatusReply> done) {
  StartRemote(ctx, "get_net_interface_status", agent_methods::kGetNetInterfaceStatus,
              yorngrpc::NetInterfaceStatusRequest(), std::move(done));
}

Result<yorngrpc::PfcNetInterfaceStatusReply> GrpcAgent::GetPfcNetInterfaceStatus(const Context& ctx) {
  return AwaitOnCaller<yorngrpc::PfcNetInterfaceStatusReply>(
      [&](Completion<yorngrpc::PfcNetInterfaceStatusReply> done) {
        AsyncGetPfcNetInterfaceStatus(ctx, std::move(done));
      });
}

void GrpcAgent::AsyncGetPfcNetInterfaceStatus(const Context& ctx,
                                              Completion<yorngrpc::PfcNetInterfaceStatusReply> done) {
  StartRemote(ctx, "get_pfc_net_interface_status", agent_methods::kGetPfcNetInterfaceStatus,
              yorngrpc::PfcNetInterfaceStatusRequest(), std::move(done));
}

Result<yorngrpc::PortStatusReply> GrpcAgent::GetPortStatus(const Context& ctx,
                                                           const yorngrpc::PortStatusRequest& request) {
  return AwaitOnCaller<yorngrpc::PortStatusReply>(
      [&](Completion<yorngrpc::PortStatusReply> done) { AsyncGetPortStatus(ctx, request, std::move(done)); });
}

void GrpcAgent::AsyncGetPortStatus(const Context& ctx, yorngrpc::PortStatusRequest request,
                                   Completion<yorngrpc::PortStatusReply> done) {
  StartRemote(ctx, "get_port_status", agent_methods::kGetPortStatus, std::move(request), std::move(done));
}

Result<std::vector<yorngrpc::Metric>> GrpcAgent::GetMetrics(const Context& ctx) {
  const auto reply = Remote(ctx, "get_metrics", agent_methods::kGetMetrics, yorngrpc::GetMetricsRequest());
  if (!reply) return Fail(reply.error());
  return std::vector<yorngrpc::Metric>(reply->metrics().begin(), reply->metrics().end());
}

Result<void> GrpcAgent::QcuAttach(const Context& ctx, const yorngrpc::QcuAttachRequest& request) {
  return AwaitOnCaller<void>([&](Completion<void> done) { AsyncQcuAttach(ctx, request, std::move(done)); });
}

void GrpcAgent::AsyncQcuAttach(const Context& ctx, yorngrpc::QcuAttachRequest request, Completion<void> done) {
  StartRemote(ctx, "qcu_attach", agent_methods::kQcuAttach, std::move(request),
              WithoutReply<yorngrpc::QcuAttachReply>(std::move(done)));
}

Result<void> GrpcAgent::QcuDetach(const Context& ctx, const yorngrpc::QcuDetachRequest& request) {
  return AwaitOnCaller<void>([&](Completion<void> done) { AsyncQcuDetach(ctx, request, std::move(done)); });
}

void GrpcAgent::AsyncQcuDetach(const Context& ctx, yorngrpc::QcuDetachRequest request, Completion<void> done) {
  StartRemote(ctx, "qcu_detach", agent_methods::kQcuDetach, std::move(request),
              WithoutReply<yorngrpc::QcuDetachReply>(std::move(done)));
}

Result<void> GrpcAgent::QcuReady(const Context& ctx, const yorngrpc::QcuReadyRequest& request) {
  return AwaitOnCaller<void>([&](Completion<void> done) { AsyncQcuReady(ctx, request, std::move(done)); });
}

void GrpcAgent::AsyncQcuReady(const Context& ctx, yorngrpc::QcuReadyRequest request, Completion<void> done) {
  StartRemote(ctx, "qcu_ready", agent_methods::kQcuReady, std::move(request),
              WithoutReply<yorngrpc::QcuReadyReply>(std::move(done)));
}

Result<void> GrpcAgent::QcuForceConfigState(const Context& ctx, const yorngrpc::QcuForceConfigStateRequest& request) {
  return WithoutReply(Remote(ctx, "qcu_force_config_state", agent_methods::kQcuForceConfigState, request));
}

Result<void> GrpcAgent::QcuConfigure(const Context& ctx, const yorngrpc::QcuConfigureRequest& request) {
  return AwaitOnCaller<void>([&](Completion<void> done) { AsyncQcuConfigure(ctx, request, std::move(done)); });
}

void GrpcAgent::AsyncQcuConfigure(const Context& ctx, yorngrpc::QcuConfigureRequest request, Completion<void> done) {
  StartRemote(ctx, "qcu_configure", agent_methods::kQcuConfigure, std::move(request),
              WithoutReply<yorngrpc::QcuConfigureReply>(std::move(done)));
}

Result<void> GrpcAgent::QcuLinkConfigure(const Context& ctx, const yorngrpc::QcuLinkConfigureRequest& request) {
  return AwaitOnCaller<void>([&](Completion<void> done) { AsyncQcuLinkConfigure(ctx, request, std::move(done)); });
}

void GrpcAgent::AsyncQcuLinkConfigure(const Context& ctx, yorngrpc::QcuLinkConfigureRequest request,
                                      Completion<void> done) {
  StartRemote(ctx, "qcu_link_configure", agent_methods::kQcuLinkConfigure, std::move(request),
              WithoutReply<yorngrpc::QcuLinkConfigureReply>(std::move(done)));
}

Result<void> GrpcAgent::QcuLinkTrainingInitialise(const Context& ctx,
                                                  const yorngrpc::QcuLinkTrainingInitialiseRequest& request) {
  return AwaitOnCaller<void>(
      [&](Completion<void> done) { AsyncQcuLinkTrainingInitialise(ctx, request, std::move(done)); });
}

void GrpcAgent::AsyncQcuLinkTrainingInitialise(const Context& ctx, yorngrpc::QcuLinkTrainingInitialiseRequest request,
                                               Completion<void> done) {
  StartRemote(ctx, "qcu_link_training_initialise", agent_methods::kQcuLinkTrainingInitialise, std::move(request),
              WithoutReply<yorngrpc::QcuLinkTrainingInitialiseReply>(std::move(done)));
}

Result<void> GrpcAgent::QcuLinkTrainingFinalise(const Context& ctx,
                                                const yorngrpc::QcuLinkTrainingFinaliseRequest& request) {
  return AwaitOnCaller<void>(
      [&](Completion<void> done) { AsyncQcuLinkTrainingFinalise(ctx, request, std::move(done)); });
}

void GrpcAgent::AsyncQcuLinkTrainingFinalise(const Context& ctx, yorngrpc::QcuLinkTrainingFinaliseRequest request,
                                             Completion<void> done) {
  StartRemote(ctx, "qcu_link_training_finalise", agent_methods::kQcuLinkTrainingFinalise, std::move(request),
              WithoutReply<yorngrpc::QcuLinkTrainingFinaliseReply>(std::move(done)));
}

Result<void> GrpcAgent::QcuLinkTeardown(const Context& ctx, const yorngrpc::QcuLinkTeardownRequest& request) {
  return WithoutReply(Remote(ctx, "qcu_link_teardown", agent_methods::kQcuLinkTeardown, request));
}

Result<void> GrpcAgent::QcuLinkSetState(const Context& ctx, const yorngrpc::QcuLinkStateRequest& request) {
  const std::string operation = fmt::format("qcu_link_set_state (req: {})", MessageText(request));
  return WithoutReply(Remote(ctx, operation, agent_methods::kQcuSetLinkState, request));
}

Result<void> GrpcAgent::QcuTraining(const Context& ctx, const std::vector<std::uint32_t>& qcu_hw_ids) {
  return AwaitOnCaller<void>([&](Completion<void> done) { AsyncQcuTraining(ctx, qcu_hw_ids, std::move(done)); });
}

void GrpcAgent::AsyncQcuTraining(const Context& ctx, std::vector<std::uint32_t> qcu_hw_ids, Completion<void> done) {
  yorngrpc::QcuTrainingRequest request;
  request.mutable_qcu_hw_ids()->Add(qcu_hw_ids.begin(), qcu_hw_ids.end());
  StartRemote(ctx, "qcu_training", agent_methods::kQcuTraining, std::move(request),
              WithoutReply<yorngrpc::QcuTrainingReply>(std::move(done)));
}

Result<void> GrpcAgent::QcuTeardown(const Context& ctx, const std::vector<std::uint32_t>& qcu_hw_ids) {
  return AwaitOnCaller<void>([&](Completion<void> done) { AsyncQcuTeardown(ctx, qcu_hw_ids, std::move(done)); });
}

void GrpcAgent::AsyncQcuTeardown(const Context& ctx, std::vector<std::uint32_t> qcu_hw_ids, Completion<void> done) {
  yorngrpc::QcuTeardownRequest request;
  request.mutable_qcu_hw_ids()->Add(qcu_hw_ids.begin(), qcu_hw_ids.end());
  StartRemote(ctx, "qcu_teardown", agent_methods::kQcuTeardown, std::move(request),
              WithoutReply<yorngrpc::QcuTeardownReply>(std::move(done)));
}

Result<bool> GrpcAgent::QcuReset(const Context& ctx, const yorngrpc::QcuResetRequest& request) {
  return AwaitOnCaller<bool>([&](Completion<bool> done) { AsyncQcuReset(ctx, request, std::move(done)); });
}

void GrpcAgent::AsyncQcuReset(const Context& ctx, yorngrpc::QcuResetRequest request, Completion<bool> done) {
  StartRemote(ctx, "qcu_request", agent_methods::kQcuReset, std::move(request),
              [done = std::move(done)](Result<yorngrpc::QcuResetReply> reply) {
                if (!reply) return done(Fail(reply.error()));
                done(reply->has_more_reset_stages());
              });
}

Result<yorngrpc::GatewayStatusReply> GrpcAgent::GetGatewayStatus(const Context& ctx) {
  return AwaitOnCaller<yorngrpc::GatewayStatusReply>(
      [&](Completion<yorngrpc::GatewayStatusReply> done) { AsyncGetGatewayStatus(ctx, std::move(done)); });
}

void GrpcAgent::AsyncGetGatewayStatus(const Context& ctx, Completion<yorngrpc::GatewayStatusReply> done) {
  StartRemote(ctx, "get_gateway_status", agent_methods::kGatewayState, yorngrpc::GatewayStatusRequest(),
              std::move(done));
}

Result<void> GrpcAgent::GatewayConfigure(const Context& ctx, const yorngrpc::GatewayConfigureRequest& request) {
  return AwaitOnCaller<void>([&](Completion<void> done) { AsyncGatewayConfigure(ctx, request, std::move(done)); });
}

void GrpcAgent::AsyncGatewayConfigure(const Context& ctx, yorngrpc::GatewayConfigureRequest request,
                                      Completion<void> done) {
  StartRemote(ctx, "gateway_configure", agent_methods::kGatewayConfigure, std::move(request),
              WithoutReply<yorngrpc::GatewayConfigureReply>(std::move(done)));
}

Result<void> GrpcAgent::GatewayConfigureSync(const Context& ctx, const yorngrpc::GatewayConfigureSyncRequest& request) {
  return WithoutReply(Remote(ctx, "gateway_configure_sync", agent_methods::kGatewayConfigureSync, request));
}

Result<void> GrpcAgent::GatewayConfigureGwLink(const Context& ctx,
                                               const yorngrpc::GatewayConfigureGwLinkRequest& request) {
  return AwaitOnCaller<void>(
      [&](Completion<void> done) { AsyncGatewayConfigureGwLink(ctx, request, std::move(done)); });
}

void GrpcAgent::AsyncGatewayConfigureGwLink(const Context& ctx, yorngrpc::GatewayConfigureGwLinkRequest request,
                                            Completion<void> done) {
  StartRemote(ctx, "gateway_configure_gw_link", agent_methods::kGatewayConfigureGatewayLink, std::move(request),
              WithoutReply<yorngrpc::GatewayConfigureGwLinkReply>(std::move(done)));
}

Result<void> GrpcAgent::GatewayConfigurePacketBridge(const Context& ctx,
                                                     const yorngrpc::GatewayConfigurePacketBridgeRequest& request) {
  return WithoutReply(
      Remote(ctx, "gateway_configure_packet_bridge", agent_methods::kGatewayConfigurePacketBridge, request));
}

Result<void> GrpcAgent::GatewayConfigureSoftReset(const Context& ctx,
                                                  const yorngrpc::GatewayConfigureGwLinkSoftResetRequest& request) {
  return AwaitOnCaller<void>(
      [&](Completion<void> done) { AsyncGatewayConfigureSoftReset(ctx, request, std::move(done)); });
}

void GrpcAgent::AsyncGatewayConfigureSoftReset(const Context& ctx,
                                               yorngrpc::GatewayConfigureGwLinkSoftResetRequest request,
                                               Completion<void> done) {
  StartRemote(ctx, "gateway_configure_soft_reset", agent_methods::kGatewayConfigureGatewayLinkSoftReset,
              std::move(request), WithoutReply<yorngrpc::GatewayConfigureGwLinkSoftResetReply>(std::move(done)));
}

Result<yorngrpc::GatewayConfigureSyncReply> GrpcAgent::SetGatewayOverrideMode(const Context& ctx,
                                                                              bool packetized_sync) {
  return AwaitOnCaller<yorngrpc::GatewayConfigureSyncReply>([&](Completion<yorngrpc::GatewayConfigureSyncReply> done) {
    AsyncSetGatewayOverrideMode(ctx, packetized_sync, std::move(done));
  });
}

void GrpcAgent::AsyncSetGatewayOverrideMode(const Context& ctx, bool packetized_sync,
                                            Completion<yorngrpc::GatewayConfigureSyncReply> done) {
  yorngrpc::GatewayConfigureSyncRequest request;
  request.mutable_sync()->set_mode(yorngrpc::OVERRIDE);
  request.mutable_sync()->set_packetized_sync(packetized_sync);
  StartRemote(ctx, "set_gateway_override_mode", agent_methods::kGatewayConfigureSync, std::move(request),
              std::move(done));
}

Result<yorngrpc::GatewayOverrideSyncReply> GrpcAgent::OverrideSyncPorts(
    const Context& ctx, const yorngrpc::GatewayOverrideSyncRequest& request) {
  return AwaitOnCaller<yorngrpc::GatewayOverrideSyncReply>([&](Completion<yorngrpc::GatewayOverrideSyncReply> done) {
    AsyncOverrideSyncPorts(ctx, request, std::move(done));
  });
}

void GrpcAgent::AsyncOverrideSyncPorts(const Context& ctx, yorngrpc::GatewayOverrideSyncRequest request,
                                       Completion<yorngrpc::GatewayOverrideSyncReply> done) {
  StartVersionCheck(ctx, [this, ctx, request = std::move(request), done = std::move(done)](
                             Result<void> checked) mutable {
    if (!checked) return done(Fail(checked.error()));
    const Context call_ctx = CallContext(ctx, options_.call_timeout);
    AsyncGetGatewayStatus(call_ctx, [this, call_ctx, request = std::move(request), done = std::move(done)](
                                        Result<yorngrpc::GatewayStatusReply> state) mutable {
      Completion<yorngrpc::GatewayOverrideSyncReply> extended =
          [details = ErrorDetails("override_sync_ports"),
           done = std::move(done)](Result<yorngrpc::GatewayOverrideSyncReply> reply) {
            if (!reply) return done(Fail(ExtendGrpcErrMsg(reply.error(), details)));
            done(std::move(reply));
          };
      if (!state) return extended(Fail(state.error()));
      if (!state->has_sync() || state->sync().mode() != yorngrpc::OVERRIDE) {
        return extended(Fail(Error("you can only override sync ports in sync OVERRIDE mode")));
      }
      StartUnder(call_ctx, agent_methods::kGatewayOverrideSync, std::move(request), std::move(extended));
    });
  });
}

Result<yorngrpc::ServiceStatusReply> GrpcAgent::GetServiceStatus(const Context& ctx,
                                                                 const yorngrpc::ServiceStatusRequest& request) {
  return AwaitOnCaller<yorngrpc::ServiceStatusReply>(
      [&](Completion<yorngrpc::ServiceStatusReply> done) { AsyncGetServiceStatus(ctx, request, std::move(done)); });
}

void GrpcAgent::AsyncGetServiceStatus(const Context& ctx, yorngrpc::ServiceStatusRequest request,
                                      Completion<yorngrpc::ServiceStatusReply> done) {
  StartRemote(ctx, "get_service_status", agent_methods::kServiceGetStatus, std::move(request), std::move(done));
}

Result<void> GrpcAgent::ServiceConfigure(const Context& ctx, const yorngrpc::ServiceConfigureRequest& request) {
  return AwaitOnCaller<void>([&](Completion<void> done) { AsyncServiceConfigure(ctx, request, std::move(done)); });
}

void GrpcAgent::AsyncServiceConfigure(const Context& ctx, yorngrpc::ServiceConfigureRequest request,
                                      Completion<void> done) {
  StartRemote(ctx, "service_configure", agent_methods::kServiceConfigure, std::move(request),
              WithoutReply<yorngrpc::ServiceConfigureReply>(std::move(done)));
}

Result<void> GrpcAgent::ServiceTeardown(const Context& ctx, const yorngrpc::ServiceTeardownRequest& request) {
  return AwaitOnCaller<void>([&](Completion<void> done) { AsyncServiceTeardown(ctx, request, std::move(done)); });
}

void GrpcAgent::AsyncServiceTeardown(const Context& ctx, yorngrpc::ServiceTeardownRequest request,
                                     Completion<void> done) {
  StartRemote(ctx, "service_teardown", agent_methods::kServiceTeardown, std::move(request),
              WithoutReply<yorngrpc::ServiceTeardownReply>(std::move(done)));
}

void GrpcAgent::AsyncPause(const Context& ctx, std::chrono::nanoseconds delay, Completion<void> done) {
  options_.calls->StartTimer(ctx, delay, std::move(done));
}

Result<void> GrpcAgent::ConfigureTraffic(const Context& ctx, int qcu_hw_id, int num_qcus, int dnc) {
  return AwaitOnCaller<void>(
      [&](Completion<void> done) { AsyncConfigureTraffic(ctx, qcu_hw_id, num_qcus, dnc, std::move(done)); });
}

void GrpcAgent::AsyncConfigureTraffic(const Context& ctx, int qcu_hw_id, int num_qcus, int dnc,
                                      Completion<void> done) {
  yorngrpc::TrafficConfigureRequest request;
  request.set_qcu_hw_id(static_cast<std::uint32_t>(qcu_hw_id));
  request.set_num_qcus(static_cast<std::uint32_t>(num_qcus));
  request.set_dnc(static_cast<std::uint32_t>(dnc));
  StartRemote(ctx, "configure_traffic", agent_methods::kTrafficConfigure, std::move(request),
              WithoutReply<yorngrpc::TrafficConfigureReply>(std::move(done)));
}

Result<void> GrpcAgent::RunTraffic(const Context& ctx, int qcu_hw_id) {
  return AwaitOnCaller<void>([&](Completion<void> done) { AsyncRunTraffic(ctx, qcu_hw_id, std::move(done)); });
}

void GrpcAgent::AsyncRunTraffic(const Context& ctx, int qcu_hw_id, Completion<void> done) {
  yorngrpc::TrafficRunRequest request;
  request.set_qcu_hw_id(static_cast<std::uint32_t>(qcu_hw_id));
  StartRemote(ctx, "run_traffic", agent_methods::kTrafficRun, std::move(request),
              WithoutReply<yorngrpc::TrafficRunReply>(std::move(done)));
}

Result<void> GrpcAgent::StopTraffic(const Context& ctx, int qcu_hw_id) {
  return AwaitOnCaller<void>([&](Completion<void> done) { AsyncStopTraffic(ctx, qcu_hw_id, std::move(done)); });
}

void GrpcAgent::AsyncStopTraffic(const Context& ctx, int qcu_hw_id, Completion<void> done) {
  yorngrpc::TrafficStopRequest request;
  request.set_qcu_hw_id(static_cast<std::uint32_t>(qcu_hw_id));
  StartRemote(ctx, "stop_traffic", agent_methods::kTrafficStop, std::move(request),
              WithoutReply<yorngrpc::TrafficStopReply>(std::move(done)));
}

Result<yorngrpc::TrafficStatusReply> GrpcAgent::GetTrafficStatus(const Context& ctx) {
  return AwaitOnCaller<yorngrpc::TrafficStatusReply>(
      [&](Completion<yorngrpc::TrafficStatusReply> done) { AsyncGetTrafficStatus(ctx, std::move(done)); });
}

void GrpcAgent::AsyncGetTrafficStatus(const Context& ctx, Completion<yorngrpc::TrafficStatusReply> done) {
  StartRemote(ctx, "get_traffic_status", agent_methods::kTrafficGetStatus, yorngrpc::TrafficStatusRequest(),
              std::move(done));
}

Result<void> GrpcAgent::RunGwTraffic(const Context& ctx, const yorngrpc::GwTrafficRunRequest& request) {
  return AwaitOnCaller<void>([&](Completion<void> done) { AsyncRunGwTraffic(ctx, request, std::move(done)); });
}

void GrpcAgent::AsyncRunGwTraffic(const Context& ctx, yorngrpc::GwTrafficRunRequest request, Completion<void> done) {
  StartRemote(ctx, "gw_run_traffic", agent_methods::kTrafficGwRun, std::move(request),
              WithoutReply<yorngrpc::GwTrafficRunReply>(std::move(done)));
}

Result<void> GrpcAgent::StopGwTraffic(const Context& ctx, const yorngrpc::GwTrafficStopRequest& request) {
  return AwaitOnCaller<void>([&](Completion<void> done) { AsyncStopGwTraffic(ctx, request, std::move(done)); });
}

void GrpcAgent::AsyncStopGwTraffic(const Context& ctx, yorngrpc::GwTrafficStopRequest request, Completion<void> done) {
  StartRemote(ctx, "gw_stop_traffic", agent_methods::kTrafficGwStop, std::move(request),
              WithoutReply<yorngrpc::GwTrafficStopReply>(std::move(done)));
}

Result<yorngrpc::GwTrafficStatusReply> GrpcAgent::GetGwTrafficStatus(const Context& ctx,
                                                                     const yorngrpc::GwTrafficStatusRequest& request) {
  return AwaitOnCaller<yorngrpc::GwTrafficStatusReply>(
      [&](Completion<yorngrpc::GwTrafficStatusReply> done) { AsyncGetGwTrafficStatus(ctx, request, std::move(done)); });
}

void GrpcAgent::AsyncGetGwTrafficStatus(const Context& ctx, yorngrpc::GwTrafficStatusRequest request,
                                        Completion<yorngrpc::GwTrafficStatusReply> done) {
  StartRemote(ctx, "get_gw_traffic_status", agent_methods::kTrafficGwStatus, std::move(request), std::move(done));
}

}  // namespace qavo
