#include "storage/state_file_reader.h"

#include <fmt/format.h>
#include <google/protobuf/stubs/strutil.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "base/text/quote.h"
#include "schema/plain_json.h"

namespace qavo {
namespace {

using Json = nlohmann::json;

// The field that the key `key` of the object `value` names among `names`:
// the exact match, else the first match ignoring ASCII letter case. An exact
// key wins over one that matches only ignoring case, wherever the two stand
// in the object: the latter then names no field.
template <std::size_t N>
std::optional<std::size_t> StateFieldOf(const Json& value, std::string_view key,
                                        const std::array<std::string_view, N>& names) {
  if (const auto exact = std::ranges::find(names, key); exact != names.end()) {
    return static_cast<std::size_t>(exact - names.begin());
  }
  const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < N; ++i) {
    if (std::ranges::equal(names[i], key, {}, fold, fold)) {
      if (value.contains(names[i])) return std::nullopt;
      return i;
    }
  }
  return std::nullopt;
}

// Calls `read_field`(index of the field, member) for each member of the
// object `value` that names one of `fields`.
template <std::size_t N, typename ReadField>
Result<void> ReadStateFields(const Json& value, const std::array<std::string_view, N>& fields, ReadField read_field) {
  for (const auto& item : value.items()) {
    const std::optional<std::size_t> field = StateFieldOf(value, item.key(), fields);
    if (!field) continue;
    if (auto read = read_field(*field, item.value()); !read) return read;
  }
  return {};
}

// Names the value by its JSON type and where it stands, never by itself:
// the file may hold secrets, and its errors reach callers.
std::unexpected<Error> WrongStateType(const Json& value, std::string_view location, std::string_view want) {
  return Fail(Error(fmt::format("json: cannot read {} into {} ({})", value.type_name(), location, want)));
}

// `location` followed by the table key `key`: Agents["a1"].
std::string TableEntry(std::string_view location, const std::string& key) {
  return fmt::format("{}[{}]", location, Quote(key));
}

std::string Member(std::string_view location, std::string_view name) { return fmt::format("{}.{}", location, name); }

template <typename T>
Result<void> ReadStateInteger(const Json& value, std::string_view location, std::string_view want, T& out) {
  if (value.is_null()) return {};
  using Limits = std::numeric_limits<T>;
  if (value.is_number_unsigned()) {
    if (const auto n = value.get<std::uint64_t>(); n <= static_cast<std::uint64_t>(Limits::max())) {
      out = static_cast<T>(n);
      return {};
    }
  } else if (value.is_number_integer()) {
    if (const auto n = value.get<std::int64_t>(); Limits::is_signed && n >= static_cast<std::int64_t>(Limits::min())) {
      out = static_cast<T>(n);
      return {};
    }
  }
  return WrongStateType(value, location, want);
}

Result<void> ReadStateBool(const Json& value, std::string_view location, bool& out) {
  if (value.is_null()) return {};
  if (!value.is_boolean()) return WrongStateType(value, location, "bool");
  out = value.get<bool>();
  return {};
}

Result<void> ReadStateText(const Json& value, std::string_view location, std::string& out) {
  if (value.is_null()) return {};
  if (!value.is_string()) return WrongStateType(value, location, "string");
  out = value.get<std::string>();
  return {};
}

Result<void> ReadStateBase64(const Json& value, std::string_view location, std::string& out) {
  if (value.is_null()) {
    out.clear();
    return {};
  }
  std::string decoded;
  if (!value.is_string() || !google::protobuf::Base64Unescape(value.get<std::string>(), &decoded)) {
    return WrongStateType(value, location, "Base64 text");
  }
  out = std::move(decoded);
  return {};
}

// A record's definition: null for none, else the plain JSON rendering of
// the schema message.
template <typename Spec>
Result<void> ReadStateSpec(const Json& value, std::string_view location, OptionalMessage<Spec>& spec,
                           EmptyLists& empty_lists) {
  if (value.is_null()) {
    spec.reset();
    empty_lists = {};
    return {};
  }
  if (!spec) spec.emplace();
  Result<EmptyLists> read = ReadPlainJsonValue(value, *spec);
  if (!read) return Fail(Error(fmt::format("{} in {}", read.error().message(), location)));
  empty_lists = std::move(*read);
  return {};
}

// Calls `read_field`(index of the field, value, location of the value) for
// each member of the record object `value` that names one of `fields`.
template <std::size_t N, typename ReadField>
Result<void> ReadStateRecord(const Json& value, std::string_view location,
                             const std::array<std::string_view, N>& fields, ReadField read_field) {
  if (value.is_null()) return {};
  if (!value.is_object()) return WrongStateType(value, location, "object");
  return ReadStateFields(value, fields, [&](std::size_t field, const Json& member) {
    return read_field(field, member, Member(location, fields[field]));
  });
}

Result<void> ReadAgentRecord(const Json& value, std::string_view location, AgentState& agent) {
  static constexpr std::array<std::string_view, 1> kFields = {"Spec"};
  return ReadStateRecord(value, location, kFields, [&](std::size_t, const Json& member, const std::string& where) {
    return ReadStateSpec(member, where, agent.spec, agent.spec_empty_lists);
  });
}

Result<void> ReadClusterRecord(const Json& value, std::string_view location, ClusterState& cluster) {
  static constexpr std::array<std::string_view, 1> kFields = {"Spec"};
  return ReadStateRecord(value, location, kFields, [&](std::size_t, const Json& member, const std::string& where) {
    return ReadStateSpec(member, where, cluster.spec, cluster.spec_empty_lists);
  });
}

Result<void> ReadAllocationRecord(const Json& value, std::string_view location, AllocationState& allocation) {
  static constexpr std::array<std::string_view, 1> kFields = {"Spec"};
  return ReadStateRecord(value, location, kFields, [&](std::size_t, const Json& member, const std::string& where) {
    return ReadStateSpec(member, where, allocation.spec, allocation.spec_empty_lists);
  });
}

Result<void> ReadPartitionRecord(const Json& value, std::string_view location, PartitionState& partition) {
  static constexpr std::array<std::string_view, 5> kFields = {"Spec", "ReadyState", "DisableAutoReset",
                                                              "QcuofServerVersion", "Relocatable"};
  return ReadStateRecord(value, location, kFields,
                         [&](std::size_t field, const Json& member, const std::string& where) -> Result<void> {
                           switch (field) {
                             case 0:
                               return ReadStateSpec(member, where, partition.spec, partition.spec_empty_lists);
                             case 1: {
                               std::int32_t number = partition.ready_state;
                               if (auto read = ReadStateInteger(member, where, "int32", number); !read) return read;
                               partition.ready_state = static_cast<yorngrpc::PartitionReadyState>(number);
                               return {};
                             }
                             case 2:
                               return ReadStateBool(member, where, partition.disable_auto_reset);
                             case 3:
                               return ReadStateText(member, where, partition.qcuof_server_version);
                             default:
                               return ReadStateBool(member, where, partition.relocatable);
                           }
                         });
}

Result<void> ReadUserRecord(const Json& value, std::string_view location, UserState& user) {
  static constexpr std::array<std::string_view, 2> kFields = {"Spec", "AccessKeyHash"};
  return ReadStateRecord(value, location, kFields,
                         [&](std::size_t field, const Json& member, const std::string& where) -> Result<void> {
                           if (field == 0) return ReadStateSpec(member, where, user.spec, user.spec_empty_lists);
                           return ReadStateBase64(member, where, user.access_key_hash);
                         });
}

// A table of records: an object from identifier to record. null empties
// it; a key that comes again replaces the record read before.
template <typename Id, typename Record, typename ReadRecord>
Result<void> ReadStateTable(const Json& value, std::string_view location, std::map<Id, Record>& table,
                            ReadRecord read_record) {
  if (value.is_null()) {
    table.clear();
    return {};
  }
  if (!value.is_object()) return WrongStateType(value, location, "object");
  for (const auto& item : value.items()) {
    Record record;
    if (auto read = read_record(item.value(), TableEntry(location, item.key()), record); !read) return read;
    table.insert_or_assign(Id(item.key()), std::move(record));
  }
  return {};
}

Result<void> ReadPartitionTable(const Json& value, std::string_view location, StoredPartitions& partitions) {
  return ReadStateTable(value, location, partitions, ReadPartitionRecord);
}

Result<void> ReadStateRoot(const Json& root, StateDocument& document) {
  static constexpr std::array<std::string_view, 6> kFields = {"Version",    "Agents",      "Clusters",
                                                              "Partitions", "Allocations", "Users"};
  if (root.is_null()) return {};
  if (!root.is_object()) return WrongStateType(root, "the state document", "object");
  return ReadStateFields(root, kFields, [&](std::size_t field, const Json& value) -> Result<void> {
    const std::string_view location = kFields[field];
    switch (field) {
      case 0:
        return ReadStateInteger(value, location, "uint32", document.version);
      case 1:
        return ReadStateTable(value, location, document.agents, ReadAgentRecord);
      case 2:
        return ReadStateTable(value, location, document.clusters, ReadClusterRecord);
      case 3:
        return ReadStateTable(value, location, document.partitions, ReadPartitionTable);
      case 4:
        return ReadStateTable(value, location, document.allocations, ReadAllocationRecord);
      default:
        return ReadStateTable(value, location, document.users, ReadUserRecord);
    }
  });
}

// nlohmann's message of a syntax error, which names the line and column
// and what was wrong there, without its "[json.exception.parse_error.101] "
// tag and without the text it last read, which may be a secret (a user's
// access-key hash): from "; last read: '" on, nothing but that text and the
// parser's own words follow.
std::string JsonParseErrorText(const nlohmann::json::parse_error& e) {
  std::string_view text = e.what();
  if (text.starts_with('[')) {
    if (const auto end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  if (const auto token = text.find("; last read: '"); token != std::string_view::npos) text = text.substr(0, token);
  return fmt::format("json: {}", text);
}

}  // namespace

Result<StateDocument> ReadStateDocument(std::string_view text) {
  Json root;
  try {
    root = Json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    return Fail(Error(JsonParseErrorText(e)));
  } catch (const nlohmann::json::exception&) {
    // The only other failure of a parse: a number beyond a double's range.
    return Fail(Error("json: number overflow"));
  }
  StateDocument document;
  if (auto read = ReadStateRoot(root, document); !read) return Fail(read.error());
  return document;
}

}  // namespace qavo
