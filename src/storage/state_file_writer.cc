/*
 * Streams a state document through a single JsonWriter, so the order of the calls is the order of
 * the keys in the text. WriteStateDocument emits the version and then the tables; WriteStateTable
 * puts the braces around each record and leaves the inside to a function for that record type. An
 * error returns at once with objects still open, so the half-filled writer is dropped and the
 * caller gets the error alone.
 */
#include "storage/state_file_writer.h"

#include <google/protobuf/stubs/strutil.h>

#include <optional>
#include <string_view>
#include <utility>

#include "base/text/json_writer.h"
#include "schema/plain_json.h"

namespace qavo {
namespace {

// The key goes out before the check, so a record without a spec still shows "Spec" with null. A
// protobuf repeated field cannot tell an empty list from an absent one, which is why `empty_lists`
// travels beside the message.
template <typename Spec>
Result<void> WriteStateSpec(JsonWriter& out, const OptionalMessage<Spec>& spec, const EmptyLists& empty_lists) {
  out.Key("Spec");
  if (!spec) {
    out.Null();
    return {};
  }
  return WritePlainJson(out, *spec, empty_lists);
}

Result<void> WriteAgentRecord(JsonWriter& out, const AgentState& agent) {
  return WriteStateSpec(out, agent.spec, agent.spec_empty_lists);
}

Result<void> WriteClusterRecord(JsonWriter& out, const ClusterState& cluster) {
  return WriteStateSpec(out, cluster.spec, cluster.spec_empty_lists);
}

Result<void> WriteAllocationRecord(JsonWriter& out, const AllocationState& allocation) {
  return WriteStateSpec(out, allocation.spec, allocation.spec_empty_lists);
}

Result<void> WritePartitionRecord(JsonWriter& out, const PartitionState& partition) {
  if (auto written = WriteStateSpec(out, partition.spec, partition.spec_empty_lists); !written) return written;
  out.Key("ReadyState");
  out.Int(partition.ready_state);
  out.Key("DisableAutoReset");
  out.Bool(partition.disable_auto_reset);
  out.Key("QcuofServerVersion");
  out.String(partition.qcuof_server_version);
  out.Key("Relocatable");
  out.Bool(partition.relocatable);
  return {};
}

Result<void> WriteUserRecord(JsonWriter& out, const UserState& user) {
  if (auto written = WriteStateSpec(out, user.spec, user.spec_empty_lists); !written) return written;
  out.Key("AccessKeyHash");
  if (user.access_key_hash.empty()) {
    out.Null();
  } else {
    std::string encoded;
    // The hash is raw bytes, which need not be valid text for a JSON string.
    google::protobuf::Base64Escape(user.access_key_hash, &encoded);
    out.String(encoded);
  }
  return {};
}

// Writes `table` under `key` as an object of records, each written by
// `write_record` between the braces of its own object.
template <typename Id, typename Record, typename WriteRecord>
Result<void> WriteStateTable(JsonWriter& out, std::string_view key, const std::map<Id, Record>& table,
                             WriteRecord write_record) {
  out.Key(key);
  out.BeginObject();
  for (const auto& [id, record] : table) {
    out.Key(id.String());
    out.BeginObject();
    if (auto written = write_record(out, record); !written) return written;
    out.EndObject();
  }
  out.EndObject();
  return {};
}

// Serves as the `write_record` of the "Partitions" table, which therefore nests twice: allocation
// identifier, then partition identifier, then the record. The outer braces come from
// WriteStateTable.
Result<void> WritePartitionTable(JsonWriter& out, const StoredPartitions& partitions) {
  for (const auto& [id, partition] : partitions) {
    out.Key(id.String());
    out.BeginObject();
    if (auto written = WritePartitionRecord(out, partition); !written) return written;
    out.EndObject();
  }
  return {};
}

}  // namespace

Result<std::string> WriteStateDocument(const StateDocument& document) {
  JsonWriter out = JsonWriter::Indented("\t");
  out.BeginObject();
  out.Key("Version");
  out.Uint(document.version);
  // After a failure the remaining tables are skipped, and the first error is the one returned.
  Result<void> written = WriteStateTable(out, "Agents", document.agents, WriteAgentRecord);
  if (written) written = WriteStateTable(out, "Clusters", document.clusters, WriteClusterRecord);
  if (written) written = WriteStateTable(out, "Partitions", document.partitions, WritePartitionTable);
  if (written) written = WriteStateTable(out, "Allocations", document.allocations, WriteAllocationRecord);
  if (written) written = WriteStateTable(out, "Users", document.users, WriteUserRecord);
  if (!written) return Fail(written.error());
  out.EndObject();
  return std::move(out).Take();
}

}  // namespace qavo
