// The log lines of the gRPC and protobuf runtimes. Left alone, both write
// unstructured lines on standard error, some of them at the word of any
// client (a request whose text field is not valid UTF-8 makes protobuf
// complain); the server's standard error is kept for the one error that
// ends a failed run. RouteRuntimeLogs sends the runtimes' lines to the
// server's logger instead, as records "grpc_log" and "protobuf_log" with
// the runtime's severity, file, line and message.
//
// Thread-safety: RouteRuntimeLogs is called once at start-up, before any
// gRPC or protobuf work; the routed lines may come from any thread. The
// logger is kept for the rest of the process.
#pragma once

#include "logging/logger.h"

namespace qavo {

void RouteRuntimeLogs(LoggerPtr logger);

}  // namespace qavo
