// The plain JSON rendering of schema messages: the form of the Spec messages
// in the state file and of the records that the tools print as JSON.
//
// Every field is written under its schema name, in declaration order.
// Scalars, enumerations (as numbers), bytes (as standard Base64), lists of
// scalars and maps of scalars are always written, zero values included. A
// message field is left out when absent, a list or map of messages when it
// holds nothing. A google.protobuf.Timestamp is an object of `seconds` and
// `nanos`, each left out when 0. A oneof is written under its name in
// CamelCase (`Method`): null when unset, else an object whose one key is the
// set member's name in CamelCase. Map keys are written in ascending byte
// order of their texts.
//
// A list or map of scalars that holds nothing is written as null when it was
// never set and as [] or {} when it was set empty. Protobuf lists carry no
// such presence, so it travels beside the message as an EmptyLists set: the
// reader returns the set of what it read as [] or {}, the writer takes one,
// and code that builds an empty list on purpose adds the list's path.
//
// The reader matches keys to field names ignoring ASCII letter case, an
// exact match preferred; it ignores keys that name no field, leaves fields
// without a key untouched, reads null as "not set", and refuses a value of
// the wrong JSON type or a number outside its field's range.
//
// Thread-safety: pure functions; the message must not change during a call.
// EmptyLists is a plain value.
#pragma once

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <set>
#include <string>
#include <string_view>

#include "base/error/error.h"

namespace google::protobuf {
class Message;
}

namespace qavo {

class JsonWriter;

// The lists and maps of scalars of one message that are set but empty.
//
// A path names a field from the message it belongs to: field names joined
// by ".", a list element as [index] and a map value as [key] with the key
// written as a JSON string. For example "allocation_ids",
// "options[1].qcu_link_domains[0].agent_ids" or
// "entries[0].qcu_attributes[\"3\"].attributes".
class EmptyLists {
 public:
  void Add(std::string_view path);
  void Remove(std::string_view path);
  bool Contains(std::string_view path) const;
  bool empty() const { return paths_.empty(); }
  const std::set<std::string, std::less<>>& paths() const { return paths_; }

  bool operator==(const EmptyLists&) const = default;

 private:
  std::set<std::string, std::less<>> paths_;
};

// Writes `message` as one JSON value into `writer`. Fails, leaving the
// writer's text unusable, on a NaN or infinite floating-point value, which
// JSON cannot hold.
Result<void> WritePlainJson(JsonWriter& writer, const google::protobuf::Message& message,
                            const EmptyLists& empty_lists = {});

// The rendering as one text: compact when `indent` is empty, else indented
// by `indent` per level.
Result<std::string> PlainJson(const google::protobuf::Message& message, const EmptyLists& empty_lists = {},
                              std::string indent = {});

// Reads the JSON text `json` into `message` and returns the lists and maps
// that it read as [] or {}. A list read replaces the list's content; a map
// read adds to the map. On failure `message` may be partly filled.
Result<EmptyLists> ReadPlainJson(std::string_view json, google::protobuf::Message& message);
// The same for a value already parsed, such as one member of a larger
// document.
Result<EmptyLists> ReadPlainJsonValue(const nlohmann::json& value, google::protobuf::Message& message);

}  // namespace qavo
