/*
 * Ties the reply form and the record form to the schema's JSON functions; only the record form's
 * tab is passed from here.
 */
#include "cli/output/json_output.h"

#include "schema/canonical_json.h"

namespace qavo::cli {

Result<std::string> ToJSON(const google::protobuf::Message& message) { return CanonicalJsonReply(message); }

Result<std::string> RecordJson(const google::protobuf::Message& message) {
  return PlainJson(message, {}, std::string(kRecordIndent));
}

}  // namespace qavo::cli
