/*
 * Two callbacks turn the runtimes' log lines into structured records on one shared logger.
 * RouteRuntimeLogs stores the logger and registers the callbacks, which dereference it without a
 * check, so it must not be null.
 */
#include "server/startup/runtime_logs.h"

#include <google/protobuf/stubs/logging.h>
#include <grpc/support/log.h>

#include <string>
#include <utility>

namespace qavo {
namespace {

// The logger the runtimes' lines go to. The runtimes take plain function
// pointers, so it is process-wide; it is set once, before the runtimes run,
// and never changed.
LoggerPtr& RuntimeLogger() {
  // Empty until RouteRuntimeLogs fills it.
  static LoggerPtr logger;
  return logger;
}

void LogGrpcLine(gpr_log_func_args* line) {
  const Logger& logger = *RuntimeLogger();
  // Building a std::string_view from a null pointer is undefined, so an absent message or file
  // name becomes empty text.
  const std::string_view message = line->message != nullptr ? line->message : "";
  const std::string_view file = line->file != nullptr ? line->file : "";
  switch (line->severity) {
    case GPR_LOG_SEVERITY_DEBUG:
      logger.Debug("grpc_log", "file", file, "line", line->line, "message", message);
      break;
    case GPR_LOG_SEVERITY_INFO:
      logger.Info("grpc_log", "file", file, "line", line->line, "message", message);
      break;
    case GPR_LOG_SEVERITY_ERROR:
      logger.Error("grpc_log", "file", file, "line", line->line, "message", message);
      break;
  }
}

void LogProtobufLine(google::protobuf::LogLevel level, const char* file, int line, const std::string& message) {
  const Logger& logger = *RuntimeLogger();
  const std::string_view file_name = file != nullptr ? file : "";
  switch (level) {
    case google::protobuf::LOGLEVEL_INFO:
      logger.Info("protobuf_log", "file", file_name, "line", line, "message", message);
      break;
    case google::protobuf::LOGLEVEL_WARNING:
      logger.Warn("protobuf_log", "file", file_name, "line", line, "message", message);
      break;
    // Protobuf's levels above warning, error and fatal, both become error records.
    default:
      logger.Error("protobuf_log", "file", file_name, "line", line, "message", message);
      break;
  }
}

}  // namespace

void RouteRuntimeLogs(LoggerPtr logger) {
  // The logger goes in before the callbacks are registered, because a line may arrive as soon as
  // they are.
  RuntimeLogger() = std::move(logger);
  gpr_set_log_function(LogGrpcLine);
  google::protobuf::SetLogHandler(LogProtobufLine);
}

}  // namespace qavo
