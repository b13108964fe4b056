/*
 * Reports a finished agent call in three steps: its latency goes to the histogram if there is one,
 * a record goes to the log, and its gRPC status becomes the Result. The shortened method path ties
 * these together, as it is the histogram's label, the logged method and the key that selects the
 * log level.
 */
#include "agent/agent_call_interceptor.h"

#include "agent/grpc_errors.h"
#include "base/os/host_port.h"
#include "common.pb.h"
#include "metrics/histogram_vec.h"
#include "schema/info_reply_text.h"
#include "schema/message_text.h"

namespace qavo {
namespace {

// The text of a GetInfo reply for its log record: the reply's own printer
// when it is one, else the general one.
std::string GetInfoReplyText(const google::protobuf::Message& reply) {
  if (const auto* info = google::protobuf::DynamicCastToGenerated<yorngrpc::InfoReply>(&reply)) {
    return InfoReplyText(*info);
  }
  return MessageText(reply);
}

// The method path without the agent protocol's package: "InfoService/GetInfo".
std::string_view EndpointOf(std::string_view method) {
  // "/yorngrpc.VersionService/GetVersion" becomes "VersionService/GetVersion". Any other path is
  // kept whole, and the returned view points into the caller's text.
  constexpr std::string_view kAgentPackage = "/yorngrpc.";
  if (method.starts_with(kAgentPackage)) method.remove_prefix(kAgentPackage.size());
  return method;
}

}  // namespace

// The two event names are built from `name` before it is moved into name_. Members are initialised
// in declaration order, so name_ must stay declared after them.
GrpcClientInterceptor::GrpcClientInterceptor(std::string name, std::string_view target, LoggerPtr logger,
                                             std::shared_ptr<metrics::HistogramVec> latency)
    : success_event_(name + "_rpc_success"),
      error_event_(name + "_rpc_error"),
      name_(std::move(name)),
      logger_(std::move(logger)),
      latency_(std::move(latency)) {
  // If the target does not split, host and port both stay empty and the connection is still usable
  // for reporting.
  if (auto split = SplitHostPort(target)) {
    target_host_ = std::move(split->host);
    target_port_ = std::move(split->port);
  }
}

Result<void> GrpcClientInterceptor::Report(const InterceptedCall& call, std::string_view method,
                                           const google::protobuf::Message& reply, const grpc::Status& status) const {
  const std::string_view outcome = status.ok() ? "success" : "error";
  const std::string& event = status.ok() ? success_event_ : error_event_;
  // Taken before the histogram and the log are touched, so their cost is not counted.
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - call.start_);
  const std::string_view endpoint = EndpointOf(method);
  if (latency_) {
    // Truncates to whole microseconds: 1,999 ns is observed as 1, while the log record keeps the
    // nanoseconds.
    const auto whole_microseconds = std::chrono::duration_cast<std::chrono::microseconds>(elapsed);
    latency_->WithLabelValues({outcome, name_, endpoint}).Observe(static_cast<double>(whole_microseconds.count()));
  }

  const std::string& error = status.error_message();
  if (endpoint == "InfoService/GetInfo") {
    logger_->Notice(event, "method", endpoint, "target_host", target_host_, "target_port", target_port_, "duration",
                    elapsed, "error", error, "reply", GetInfoReplyText(reply));
  } else if (endpoint == "VersionService/GetVersion") {
    logger_->Debug2(event, "method", endpoint, "target_host", target_host_, "target_port", target_port_, "duration",
                    elapsed, "error", error);
  } else {
    logger_->Notice(event, "method", endpoint, "target_host", target_host_, "target_port", target_port_, "duration",
                    elapsed, "error", error);
  }

  if (status.ok()) return {};
  return Fail(StatusError(status));
}

}  // namespace qavo
