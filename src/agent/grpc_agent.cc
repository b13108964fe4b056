/*
 * Runs gRPC operations against one agent and hands their outcomes to completions. An ordinary
 * operation goes through StartRemote, which first checks the agent's version, then sends the
 * request under a call context of its own and adds the agent and operation to an error. Requests
 * travel over connection_, which Dial installs and Close removes under connection_mu_; without it
 * they fail with "agent is not connected". The callbacks hold a bare pointer to the agent, so it
 * must outlive the operations started on it. What the agent reports about its platform is kept in
 * details_, updated by AsyncGetInfo.
 */
#include "agent/grpc_agent.h"

#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "agent/agent_connection.h"
#include "agent/call_deadline.h"
#include "agent/call_queue.h"
#include "agent/grpc_errors.h"
#include "agent/remote_method.h"
#include "base/values/semantic_version.h"
#include "model/platform_attributes.h"
#include "schema/message_text.h"

namespace qavo {
namespace {

// Sent in the ping and compared with the pong, so an agent must echo it unchanged for AsyncPing to
// succeed.
constexpr std::string_view kPingPayload = "Hello there";

// A completion for an operation's reply that passes on only whether it
// came.
template <typename Reply>
Completion<Reply> WithoutReply(Completion<void> done) {
  // Reply cannot be deduced from a Completion<void>, so callers name it, and it has to be the
  // reply type of the method they start.
  return [done = std::move(done)](Result<Reply> reply) {
    if (!reply) return done(Fail(reply.error()));
    // The empty braces make a successful Result<void>; the reply's contents are dropped here.
    done({});
  };
}

}  // namespace

// Opens no connection: the agent returned has to be dialled before its remote operations can work.
// If the details do not pass their check, the caller gets that error and no agent.
Result<std::unique_ptr<GrpcAgent>> GrpcAgent::New(AgentID id, std::string address, GrpcAgentOptions options) {
  // The address is passed without a move because the constructor below still needs it. The
  // platform starts as UNSUPPORTED with no attributes and stays so until StoreInfo learns it from
  // the agent.
  auto [details, check] = AgentDetails::New(std::move(id), Platform::UNSUPPORTED, {}, address);
  if (!check) return Fail(check.error());
  return std::unique_ptr<GrpcAgent>(new GrpcAgent(std::move(details), std::move(address), std::move(options)));
}

// options_.calls must point to a call queue that outlives the agent's use of it, as Dial and
// AsyncPause dereference it without a check.
GrpcAgent::GrpcAgent(AgentDetails details, std::string address, GrpcAgentOptions options)
    : details_(std::move(details)), addr_(std::move(address)), options_(std::move(options)) {}

AgentID GrpcAgent::ID() const { return details_.ID(); }

void GrpcAgent::SetID(AgentID id) { details_.SetID(std::move(id)); }

Result<void> GrpcAgent::IsValid() const { return details_.IsValid(); }

// Hands out a clone, so that a caller works on its own copy while StoreInfo or SetID changes
// details_.
CheckedAgentDetails GrpcAgent::Details() const { return details_.Clone(); }

// May be called again: the new connection takes the place of the old one for calls started
// afterwards, while a call being started keeps the one it has fetched. The connection receives the
// ID's text as it is now; a later SetID changes details_ only.
Result<void> GrpcAgent::Dial() {
  auto connection = AgentConnection::Open(addr_, ID().String(), options_.logger, options_.latency, *options_.calls);
  // Taken only once the connection is open, so that operations reading connection_ are not held up
  // meanwhile.
  std::unique_lock lock(connection_mu_);
  connection_ = std::move(connection);
  return {};
}

// A second Close, or one before Dial, finds no connection and succeeds without doing anything.
// Dial can install a new connection afterwards.
Result<void> GrpcAgent::Close() {
  std::shared_ptr<AgentConnection> connection;
  {
    std::unique_lock lock(connection_mu_);
    // Emptying the member under the lock means that only one of several concurrent Close calls
    // gets this connection, and that operations starting from here on are refused.
    connection = std::exchange(connection_, nullptr);
  }
  // Runs outside the lock, so an end that the closing sets off can call Connection() without
  // waiting on connection_mu_.
  if (connection) connection->Close();
  return {};
}

// Returns a shared pointer rather than a reference, so the connection stays alive for the caller
// even if Close or Dial replaces the member right after the lock is released.
Result<std::shared_ptr<AgentConnection>> GrpcAgent::Connection() const {
  std::shared_lock lock(connection_mu_);
  if (!connection_) return Fail(Error("agent is not connected"));
  return connection_;
}

// For an ID that prints as a1, the operation get_info gives "Agent a1: get_info". The ID is read
// when the text is built, so an error reported after SetID shows the new one.
std::string GrpcAgent::ErrorDetails(std::string_view operation) const {
  return fmt::format("Agent {}: {}", ID(), operation);
}

// The lowest step, which uses call_ctx exactly as given and adds no timeout. The type_identity_t
// keeps `done` out of template deduction: Reply comes from the method, and a plain lambda converts
// to the completion.
template <typename Stub, typename Request, typename Reply>
void GrpcAgent::StartUnder(const Context& call_ctx, const RemoteMethod<Stub, Request, Reply>& method, Request request,
                           std::type_identity_t<Completion<Reply>> done) const {
  // Looked up for every call, so a version check and the request that follows it can go over
  // different connections if Dial runs in between.
  const auto connection = Connection();
  // Without a connection `done` runs right here, on the calling thread and before the function
  // returns; callers must not hold a lock that their completion needs.
  if (!connection) return done(Fail(connection.error()));
  (*connection)->Start(call_ctx, method, std::move(request), std::move(done));
}

// Derives a new call context from ctx each time, so call_timeout applies to a single call and not
// to a whole operation: in StartRemote the version check and the request each get their own.
template <typename Stub, typename Request, typename Reply>
void GrpcAgent::StartOnce(const Context& ctx, const RemoteMethod<Stub, Request, Reply>& method, Request request,
                          std::type_identity_t<Completion<Reply>> done) const {
  StartUnder(CallContext(ctx, options_.call_timeout), method, std::move(request), std::move(done));
}

// The shared path of the remote operations: version check, then the request, then `done`. The
// request is not sent if the check fails. The method is captured by reference and used only after
// the check, so it must live longer than this call; a temporary would be gone by then.
template <typename Stub, typename Request, typename Reply>
void GrpcAgent::StartRemote(const Context& ctx, std::string operation, const RemoteMethod<Stub, Request, Reply>& method,
                            Request request, std::type_identity_t<Completion<Reply>> done) {
  // ctx is copied because the caller's reference may have ended when the version reply arrives.
  // The lambda is mutable so that it can move the request and `done` onwards, which also means
  // that it can run only once.
  AsyncCheckVersion(ctx, [this, ctx, operation = std::move(operation), &method, request = std::move(request),
                          done = std::move(done)](Result<void> checked) mutable {
    // Passed on as it is, since AsyncCheckVersion has already added the agent and "check_version"
    // to a failed call's error.
    if (!checked) return done(Fail(checked.error()));
    StartOnce(ctx, method, std::move(request),
              [this, operation = std::move(operation), done = std::move(done)](Result<Reply> reply) {
                if (!reply) return done(Fail(ExtendGrpcErrMsg(reply.error(), ErrorDetails(operation))));
                done(std::move(reply));
              });
  });
}

// Asks the agent for its version anew each time; no earlier answer is remembered. With
// ignore_version set nothing is sent and `done` runs at once on the calling thread, so StartRemote
// goes straight to its request.
void GrpcAgent::AsyncCheckVersion(const Context& ctx, Completion<void> done) {
  if (options_.ignore_version) return done({});
  StartOnce(ctx, agent_methods::kGetVersion, yorngrpc::VersionRequest(),
            [this, done = std::move(done)](Result<yorngrpc::VersionReply> reply) {
              if (!reply) return done(Fail(ExtendGrpcErrMsg(reply.error(), ErrorDetails("check_version"))));
              // A mismatch comes from Validate, not from gRPC, and goes to `done` without
              // ErrorDetails; the agent's ID is handed to Validate instead.
              done(version::Validate("qavo-server", options_.qavo_version, ID().String(), reply->version()));
            });
}

// Reports the round trip of the ping alone. It uses StartOnce rather than StartRemote because it
// words its own errors, as "ping failed: ..." without the agent's details.
void GrpcAgent::AsyncPing(const Context& ctx, Completion<std::chrono::nanoseconds> done) {
  AsyncCheckVersion(ctx, [this, ctx, done = std::move(done)](Result<void> checked) mutable {
    if (!checked) return done(Fail(checked.error()));
    yorngrpc::PingMessage ping;
    ping.set_payload(std::string(kPingPayload));
    // Read after the version check has ended, so that the check does not count towards the time.
    // If the check took 5 ms and the ping 2 ms, about 2 ms is reported. A steady clock keeps
    // changes of the system time out of it.
    const auto start = std::chrono::steady_clock::now();
    StartOnce(ctx, agent_methods::kGetPong, std::move(ping),
              [start, done = std::move(done)](Result<yorngrpc::PongMessage> pong) {
                // Taken first, before the reply is looked at, so that the payload comparison does
                // not add to the result.
                const auto elapsed =
                    std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
                if (!pong) return done(Fail(Error(fmt::format("ping failed: {}", StatusErrorText(pong.error())))));
                if (pong->payload() != kPingPayload)
                  return done(Fail(Error("pong payload did not match ping payload")));
                done(elapsed);
              });
  });
}

// Has a side effect beyond the reply: StoreInfo updates details_ before `done` runs, so a
// completion that calls Details() sees what the agent has just reported.
void GrpcAgent::AsyncGetInfo(const Context& ctx, Completion<yorngrpc::InfoReply> done) {
  StartRemote(ctx, "get_info", agent_methods::kGetInfo, yorngrpc::InfoRequest(),
              [this, done = std::move(done)](Result<yorngrpc::InfoReply> reply) {
                if (!reply) return done(std::move(reply));
                done(StoreInfo(std::move(*reply)));
              });
}

// Has three outcomes. An unknown platform changes nothing and fails; a known one with invalid
// attributes stores the platform alone and fails; otherwise both are stored and the reply is
// returned. A failed AsyncGetInfo may therefore still have changed the platform.
Result<yorngrpc::InfoReply> GrpcAgent::StoreInfo(yorngrpc::InfoReply reply) {
  const auto platform = ToPlatform(reply.platform());
  if (!platform) return Fail(ExtendGrpcErrMsg(platform.error(), ErrorDetails("get_info")));
  const auto& reported = reply.platform_attributes();
  // The attributes are copied out of the reply, which has to stay whole because it is returned to
  // the caller. They are built for the platform just read, not the one stored before.
  PlatformAttributes attributes(*platform, AttributeMap(reported.begin(), reported.end()));
  if (auto valid = attributes.Validate(); !valid) {
    // The platform is stored all the same; the attributes stay as they were.
    details_.SetPlatform(*platform);
    return Fail(ExtendGrpcErrMsg(valid.error(), ErrorDetails("get_info")));
  }
  // Platform and attributes go in with one call, and only after validation, so attributes that
  // failed it never reach details_.
  details_.SetPlatformAndAttrs(*platform, std::move(attributes));
  return reply;
}

// The completion already takes the method's reply type, so it goes to StartRemote unwrapped and
// receives the whole reply.
void GrpcAgent::AsyncGetQCUAttributes(const Context& ctx, yorngrpc::QcuAttributesRequest request,
                                      Completion<yorngrpc::QcuAttributesReply> done) {
  StartRemote(ctx, "get_qcu_attributes", agent_methods::kGetQcuAttributes, std::move(request), std::move(done));
}

void GrpcAgent::AsyncSetQCUAttributes(const Context& ctx, yorngrpc::SetQcuAttributesRequest request,
                                      Completion<yorngrpc::SetQcuAttributesReply> done) {
  StartRemote(ctx, "set_qcu_attributes", agent_methods::kSetQcuAttributes, std::move(request), std::move(done));
}

void GrpcAgent::AsyncGetQCUStatus(const Context& ctx, Completion<yorngrpc::QCUStatusReply> done) {
  StartRemote(ctx, "get_qcu_status", agent_methods::kGetQCUStatus, yorngrpc::QCUStatusRequest(), std::move(done));
}

void GrpcAgent::AsyncGetNetInterfaceStatus(const Context& ctx, Completion<yorngrpc::NetInterfaceStatusReply> done) {
  StartRemote(ctx, "get_net_interface_status", agent_methods::kGetNetInterfaceStatus,
              yorngrpc::NetInterfaceStatusRequest(), std::move(done));
}

void GrpcAgent::AsyncGetPfcNetInterfaceStatus(const Context& ctx,
                                              Completion<yorngrpc::PfcNetInterfaceStatusReply> done) {
  StartRemote(ctx, "get_pfc_net_interface_status", agent_methods::kGetPfcNetInterfaceStatus,
              yorngrpc::PfcNetInterfaceStatusRequest(), std::move(done));
}

void GrpcAgent::AsyncGetPortStatus(const Context& ctx, yorngrpc::PortStatusRequest request,
                                   Completion<yorngrpc::PortStatusReply> done) {
  StartRemote(ctx, "get_port_status", agent_methods::kGetPortStatus, std::move(request), std::move(done));
}

void GrpcAgent::AsyncGetMetrics(const Context& ctx, Completion<std::vector<yorngrpc::Metric>> done) {
  StartRemote(ctx, "get_metrics", agent_methods::kGetMetrics, yorngrpc::GetMetricsRequest(),
              [done = std::move(done)](Result<yorngrpc::GetMetricsReply> reply) {
                if (!reply) return done(Fail(reply.error()));
                // Copies the metrics out, as the reply does not outlive this callback. A reply
                // without metrics gives an empty vector, not an error.
                done(std::vector<yorngrpc::Metric>(reply->metrics().begin(), reply->metrics().end()));
              });
}

// Like the other operations with a Completion<void>, it tells the caller only whether a reply
// came; anything the agent put into the reply is not passed on.
void GrpcAgent::AsyncQcuAttach(const Context& ctx, yorngrpc::QcuAttachRequest request, Completion<void> done) {
  StartRemote(ctx, "qcu_attach", agent_methods::kQcuAttach, std::move(request),
              WithoutReply<yorngrpc::QcuAttachReply>(std::move(done)));
}

void GrpcAgent::AsyncQcuDetach(const Context& ctx, yorngrpc::QcuDetachRequest request, Completion<void> done) {
  StartRemote(ctx, "qcu_detach", agent_methods::kQcuDetach, std::move(request),
              WithoutReply<yorngrpc::QcuDetachReply>(std::move(done)));
}

void GrpcAgent::AsyncQcuReady(const Context& ctx, yorngrpc::QcuReadyRequest request, Completion<void> done) {
  StartRemote(ctx, "qcu_ready", agent_methods::kQcuReady, std::move(request),
              WithoutReply<yorngrpc::QcuReadyReply>(std::move(done)));
}

void GrpcAgent::AsyncQcuForceConfigState(const Context& ctx, yorngrpc::QcuForceConfigStateRequest request,
                                         Completion<void> done) {
  StartRemote(ctx, "qcu_force_config_state", agent_methods::kQcuForceConfigState, std::move(request),
              WithoutReply<yorngrpc::QcuForceConfigStateReply>(std::move(done)));
}

void GrpcAgent::AsyncQcuConfigure(const Context& ctx, yorngrpc::QcuConfigureRequest request, Completion<void> done) {
  StartRemote(ctx, "qcu_configure", agent_methods::kQcuConfigure, std::move(request),
              WithoutReply<yorngrpc::QcuConfigureReply>(std::move(done)));
}

void GrpcAgent::AsyncQcuLinkConfigure(const Context& ctx, yorngrpc::QcuLinkConfigureRequest request,
                                      Completion<void> done) {
  StartRemote(ctx, "qcu_link_configure", agent_methods::kQcuLinkConfigure, std::move(request),
              WithoutReply<yorngrpc::QcuLinkConfigureReply>(std::move(done)));
}

void GrpcAgent::AsyncQcuLinkTrainingInitialise(const Context& ctx, yorngrpc::QcuLinkTrainingInitialiseRequest request,
                                               Completion<void> done) {
  StartRemote(ctx, "qcu_link_training_initialise", agent_methods::kQcuLinkTrainingInitialise, std::move(request),
              WithoutReply<yorngrpc::QcuLinkTrainingInitialiseReply>(std::move(done)));
}

void GrpcAgent::AsyncQcuLinkTrainingFinalise(const Context& ctx, yorngrpc::QcuLinkTrainingFinaliseRequest request,
                                             Completion<void> done) {
  StartRemote(ctx, "qcu_link_training_finalise", agent_methods::kQcuLinkTrainingFinalise, std::move(request),
              WithoutReply<yorngrpc::QcuLinkTrainingFinaliseReply>(std::move(done)));
}

void GrpcAgent::AsyncQcuLinkTeardown(const Context& ctx, yorngrpc::QcuLinkTeardownRequest request,
                                     Completion<void> done) {
  StartRemote(ctx, "qcu_link_teardown", agent_methods::kQcuLinkTeardown, std::move(request),
              WithoutReply<yorngrpc::QcuLinkTeardownReply>(std::move(done)));
}

void GrpcAgent::AsyncQcuLinkSetState(const Context& ctx, yorngrpc::QcuLinkStateRequest request, Completion<void> done) {
  // Has to be built before the request is moved into StartRemote below, or the text would describe
  // a moved-from message. It is made for every call, as the outcome is not known yet, and puts the
  // full request into the error of a failed one.
  std::string operation = fmt::format("qcu_link_set_state (req: {})", MessageText(request));
  StartRemote(ctx, std::move(operation), agent_methods::kQcuSetLinkState, std::move(request),
              WithoutReply<yorngrpc::QcuLinkStateReply>(std::move(done)));
}

void GrpcAgent::AsyncQcuTraining(const Context& ctx, std::vector<std::uint32_t> qcu_hw_ids, Completion<void> done) {
  yorngrpc::QcuTrainingRequest request;
  // Copies the ids in the order given, duplicates included. An empty vector is sent as an empty
  // list and not refused here.
  request.mutable_qcu_hw_ids()->Add(qcu_hw_ids.begin(), qcu_hw_ids.end());
  StartRemote(ctx, "qcu_training", agent_methods::kQcuTraining, std::move(request),
              WithoutReply<yorngrpc::QcuTrainingReply>(std::move(done)));
}

void GrpcAgent::AsyncQcuTeardown(const Context& ctx, std::vector<std::uint32_t> qcu_hw_ids, Completion<void> done) {
  yorngrpc::QcuTeardownRequest request;
  request.mutable_qcu_hw_ids()->Add(qcu_hw_ids.begin(), qcu_hw_ids.end());
  StartRemote(ctx, "qcu_teardown", agent_methods::kQcuTeardown, std::move(request),
              WithoutReply<yorngrpc::QcuTeardownReply>(std::move(done)));
}

// The outcome is what the reply says about further reset stages, so a success with true means that
// the agent has reported more of them; starting the next one is left to the caller.
void GrpcAgent::AsyncQcuReset(const Context& ctx, yorngrpc::QcuResetRequest request, Completion<bool> done) {
  StartRemote(ctx, "qcu_request", agent_methods::kQcuReset, std::move(request),
              [done = std::move(done)](Result<yorngrpc::QcuResetReply> reply) {
                if (!reply) return done(Fail(reply.error()));
                done(reply->has_more_reset_stages());
              });
}

void GrpcAgent::AsyncGetGatewayStatus(const Context& ctx, Completion<yorngrpc::GatewayStatusReply> done) {
  StartRemote(ctx, "get_gateway_status", agent_methods::kGatewayState, yorngrpc::GatewayStatusRequest(),
              std::move(done));
}

void GrpcAgent::AsyncGatewayConfigure(const Context& ctx, yorngrpc::GatewayConfigureRequest request,
                                      Completion<void> done) {
  StartRemote(ctx, "gateway_configure", agent_methods::kGatewayConfigure, std::move(request),
              WithoutReply<yorngrpc::GatewayConfigureReply>(std::move(done)));
}

void GrpcAgent::AsyncGatewayConfigureSync(const Context& ctx, yorngrpc::GatewayConfigureSyncRequest request,
                                          Completion<void> done) {
  StartRemote(ctx, "gateway_configure_sync", agent_methods::kGatewayConfigureSync, std::move(request),
              WithoutReply<yorngrpc::GatewayConfigureSyncReply>(std::move(done)));
}

void GrpcAgent::AsyncGatewayConfigureGwLink(const Context& ctx, yorngrpc::GatewayConfigureGwLinkRequest request,
                                            Completion<void> done) {
  StartRemote(ctx, "gateway_configure_gw_link", agent_methods::kGatewayConfigureGatewayLink, std::move(request),
              WithoutReply<yorngrpc::GatewayConfigureGwLinkReply>(std::move(done)));
}

void GrpcAgent::AsyncGatewayConfigurePacketBridge(const Context& ctx,
                                                  yorngrpc::GatewayConfigurePacketBridgeRequest request,
                                                  Completion<void> done) {
  StartRemote(ctx, "gateway_configure_packet_bridge", agent_methods::kGatewayConfigurePacketBridge, std::move(request),
              WithoutReply<yorngrpc::GatewayConfigurePacketBridgeReply>(std::move(done)));
}

void GrpcAgent::AsyncGatewayConfigureSoftReset(const Context& ctx,
                                               yorngrpc::GatewayConfigureGwLinkSoftResetRequest request,
                                               Completion<void> done) {
  StartRemote(ctx, "gateway_configure_soft_reset", agent_methods::kGatewayConfigureGatewayLinkSoftReset,
              std::move(request), WithoutReply<yorngrpc::GatewayConfigureGwLinkSoftResetReply>(std::move(done)));
}

// Calls the same remote method as AsyncGatewayConfigureSync, with a request that sets only the
// mode and packetized_sync, and passes the reply on. OVERRIDE is the mode that
// AsyncOverrideSyncPorts insists on.
void GrpcAgent::AsyncSetGatewayOverrideMode(const Context& ctx, bool packetized_sync,
                                            Completion<yorngrpc::GatewayConfigureSyncReply> done) {
  yorngrpc::GatewayConfigureSyncRequest request;
  request.mutable_sync()->set_mode(yorngrpc::OVERRIDE);
  request.mutable_sync()->set_packetized_sync(packetized_sync);
  StartRemote(ctx, "set_gateway_override_mode", agent_methods::kGatewayConfigureSync, std::move(request),
              std::move(done));
}

// Sends the override only if the gateway reports sync mode OVERRIDE. Unless ignore_version is set
// this makes four remote calls: a version check here, a second one inside AsyncGetGatewayStatus,
// the status request and the override itself.
void GrpcAgent::AsyncOverrideSyncPorts(const Context& ctx, yorngrpc::GatewayOverrideSyncRequest request,
                                       Completion<yorngrpc::GatewayOverrideSyncReply> done) {
  AsyncCheckVersion(
      ctx, [this, ctx, request = std::move(request), done = std::move(done)](Result<void> checked) mutable {
        if (!checked) return done(Fail(checked.error()));
        // Made once, after the first version check, and handed to both the status request and the
        // override, so that the two share one call context instead of getting a fresh one each.
        const Context call_ctx = CallContext(ctx, options_.call_timeout);
        AsyncGetGatewayStatus(call_ctx, [this, call_ctx, request = std::move(request),
                                         done = std::move(done)](Result<yorngrpc::GatewayStatusReply> state) mutable {
          // Built before the status is examined so that all the ways out below report under
          // "override_sync_ports". `done` is moved into it, so from here on only `extended` may be
          // called.
          Completion<yorngrpc::GatewayOverrideSyncReply> extended =
              [details = ErrorDetails("override_sync_ports"),
               done = std::move(done)](Result<yorngrpc::GatewayOverrideSyncReply> reply) {
                if (!reply) return done(Fail(ExtendGrpcErrMsg(reply.error(), details)));
                done(std::move(reply));
              };
          // Such an error is extended twice: it already carries "get_gateway_status", or
          // "check_version" if the inner check failed, before this operation's details are added.
          if (!state) return extended(Fail(state.error()));
          // A status without a sync part counts as not being in OVERRIDE mode. In either case the
          // request is dropped unsent.
          if (!state->has_sync() || state->sync().mode() != yorngrpc::OVERRIDE) {
            return extended(Fail(Error("you can only override sync ports in sync OVERRIDE mode")));
          }
          // StartUnder rather than StartOnce, which would derive another context from call_ctx
          // with a timeout of its own.
          StartUnder(call_ctx, agent_methods::kGatewayOverrideSync, std::move(request), std::move(extended));
        });
      });
}

void GrpcAgent::AsyncGetServiceStatus(const Context& ctx, yorngrpc::ServiceStatusRequest request,
                                      Completion<yorngrpc::ServiceStatusReply> done) {
  StartRemote(ctx, "get_service_status", agent_methods::kServiceGetStatus, std::move(request), std::move(done));
}

void GrpcAgent::AsyncServiceConfigure(const Context& ctx, yorngrpc::ServiceConfigureRequest request,
                                      Completion<void> done) {
  StartRemote(ctx, "service_configure", agent_methods::kServiceConfigure, std::move(request),
              WithoutReply<yorngrpc::ServiceConfigureReply>(std::move(done)));
}

void GrpcAgent::AsyncServiceTeardown(const Context& ctx, yorngrpc::ServiceTeardownRequest request,
                                     Completion<void> done) {
  StartRemote(ctx, "service_teardown", agent_methods::kServiceTeardown, std::move(request),
              WithoutReply<yorngrpc::ServiceTeardownReply>(std::move(done)));
}

// A timer on the call queue, not a request: it needs no connection or version check and works
// before Dial. It rings once the delay has passed, or ends early with an error when ctx ends or
// the queue shuts down.
void GrpcAgent::AsyncPause(const Context& ctx, std::chrono::nanoseconds delay, Completion<void> done) {
  options_.calls->StartTimer(ctx, delay, std::move(done));
}

// The int arguments become unsigned 32-bit fields without a range check. A negative value wraps,
// so -1 would be sent as 4294967295; callers have to pass values of zero or more.
void GrpcAgent::AsyncConfigureTraffic(const Context& ctx, int qcu_hw_id, int num_qcus, int dnc, Completion<void> done) {
  yorngrpc::TrafficConfigureRequest request;
  request.set_qcu_hw_id(static_cast<std::uint32_t>(qcu_hw_id));
  request.set_num_qcus(static_cast<std::uint32_t>(num_qcus));
  request.set_dnc(static_cast<std::uint32_t>(dnc));
  StartRemote(ctx, "configure_traffic", agent_methods::kTrafficConfigure, std::move(request),
              WithoutReply<yorngrpc::TrafficConfigureReply>(std::move(done)));
}

void GrpcAgent::AsyncRunTraffic(const Context& ctx, int qcu_hw_id, Completion<void> done) {
  yorngrpc::TrafficRunRequest request;
  // Converted as in AsyncConfigureTraffic, so the id must not be negative here either.
  request.set_qcu_hw_id(static_cast<std::uint32_t>(qcu_hw_id));
  StartRemote(ctx, "run_traffic", agent_methods::kTrafficRun, std::move(request),
              WithoutReply<yorngrpc::TrafficRunReply>(std::move(done)));
}

void GrpcAgent::AsyncStopTraffic(const Context& ctx, int qcu_hw_id, Completion<void> done) {
  yorngrpc::TrafficStopRequest request;
  request.set_qcu_hw_id(static_cast<std::uint32_t>(qcu_hw_id));
  StartRemote(ctx, "stop_traffic", agent_methods::kTrafficStop, std::move(request),
              WithoutReply<yorngrpc::TrafficStopReply>(std::move(done)));
}

void GrpcAgent::AsyncGetTrafficStatus(const Context& ctx, Completion<yorngrpc::TrafficStatusReply> done) {
  StartRemote(ctx, "get_traffic_status", agent_methods::kTrafficGetStatus, yorngrpc::TrafficStatusRequest(),
              std::move(done));
}

void GrpcAgent::AsyncRunGwTraffic(const Context& ctx, yorngrpc::GwTrafficRunRequest request, Completion<void> done) {
  StartRemote(ctx, "gw_run_traffic", agent_methods::kTrafficGwRun, std::move(request),
              WithoutReply<yorngrpc::GwTrafficRunReply>(std::move(done)));
}

// An error names the operation as "gw_stop_traffic", the label given here, which is the text to
// search for in logs rather than the method's name.
void GrpcAgent::AsyncStopGwTraffic(const Context& ctx, yorngrpc::GwTrafficStopRequest request, Completion<void> done) {
  StartRemote(ctx, "gw_stop_traffic", agent_methods::kTrafficGwStop, std::move(request),
              WithoutReply<yorngrpc::GwTrafficStopReply>(std::move(done)));
}

// Hands the agent's reply to the caller unchanged; nothing of it is kept in details_.
void GrpcAgent::AsyncGetGwTrafficStatus(const Context& ctx, yorngrpc::GwTrafficStatusRequest request,
                                        Completion<yorngrpc::GwTrafficStatusReply> done) {
  StartRemote(ctx, "get_gw_traffic_status", agent_methods::kTrafficGwStatus, std::move(request), std::move(done));
}

}  // namespace qavo
