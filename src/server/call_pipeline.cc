/*
 * Joins the caller check, the request log and the error mapping, in that order, into the single
 * interceptor that unary calls pass through.
 */
#include "server/call_pipeline.h"

#include "server/authorization_interceptor.h"
#include "server/error_mapping.h"
#include "server/request_logging_interceptor.h"

namespace qavo {

UnaryInterceptor NewCallPipeline(ServiceObject& server, const LoggerPtr& logger, bool secure) {
  return ChainInterceptors({GrpcServerAuthInterceptor(server, logger), GrpcServerLoggerInterceptor(logger, secure),
                            MapCallErrors});
}

}  // namespace qavo
