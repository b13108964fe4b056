// The request-logging step, between authorisation and error mapping. It
// makes the call's logger, a child of the root logger tagged with the
// call's method ("grpc.method", e.g. "UserService/CreatePartition"), the
// caller's user identifier ("user_id", when the metadata names one), the
// caller's address ("grpc.peer", when it has one) and a fresh request
// identifier ("grpc.request_id", "grpc-request--" and 8 hexadecimal
// digits), and puts it into the call's context for the handler. Around the
// rest of the call it logs "<method> calling..." with the request as
// canonical JSON, then "<method> succeeded" or "<method> failed. Error:
// <quoted error>" with the start, deadline and end times (RFC 3339 in the
// local zone), the duration in microseconds and the outcome. The error it
// sees is already the status error the call ends with, so its text names
// the status code.
//
// Thread-safety: may run for any number of calls at once.
#pragma once

#include <chrono>
#include <string_view>

#include "logging/logger.h"
#include "rpc/unary_interceptor.h"

namespace qavo {

class GrpcServerLoggerInterceptor {
 public:
  // `logger` is the root logger; `secure` the mode the user identifier is
  // read in (the records are the same in both modes).
  GrpcServerLoggerInterceptor(LoggerPtr logger, bool secure);

  void operator()(const Context& ctx, const google::protobuf::Message& request, const CallInfo& info, UnaryNext next,
                  UnaryDone done) const;

 private:
  // The call's logger for the call of `method`.
  LoggerPtr CallLoggerFor(const Context& ctx, std::string_view method, const CallInfo& info) const;
  // The record of the call's end, which started at `start` (`started` on
  // the steady clock) and ended with `outcome`.
  static void LogCallEnd(const Context& ctx, std::string_view method, const Logger& call_logger,
                         std::chrono::system_clock::time_point start, std::chrono::steady_clock::time_point started,
                         const Result<void>& outcome);

  LoggerPtr logger_;
  bool secure_;
};

}  // namespace qavo
