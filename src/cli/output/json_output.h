// The two JSON forms in which the tools print records.
//
// The reply form prints what the controller replied: the standard JSON
// mapping of the schema with the schema's field names, enumerations by
// name, every field written (absent messages as null), four blanks of
// indentation per level.
//
// The record form prints the tools' own records and the stored
// definitions: the plain JSON of the schema's messages (enumerations as
// numbers, empty message fields left out) with one tab of indentation per
// level. Lists print as arrays; maps as objects whose keys are texts
// (numbers in decimal) in ascending order of those texts, so "10" comes
// before "2".
//
// Thread-safety: pure functions; the messages must not change meanwhile.
#pragma once

#include <concepts>
#include <string>
#include <vector>

#include <google/protobuf/message.h>

#include "base/error/error.h"
#include "base/text/json_writer.h"
#include "base/text/value_text.h"
#include "schema/plain_json.h"

namespace qavo::cli {

inline constexpr std::string_view kRecordIndent = "\t";

// The reply form of `message`.
Result<std::string> ToJSON(const google::protobuf::Message& message);

// The record form of `message`.
Result<std::string> RecordJson(const google::protobuf::Message& message);

// The record form of a list of messages.
template <std::derived_from<google::protobuf::Message> M>
Result<std::string> RecordJson(const std::vector<M>& messages) {
  JsonWriter writer = JsonWriter::Indented(std::string(kRecordIndent));
  writer.BeginArray();
  for (const M& message : messages) {
    if (const Result<void> written = WritePlainJson(writer, message); !written) return Fail(written.error());
  }
  writer.EndArray();
  return std::move(writer).Take();
}

// The record form of a map from texts or numbers to messages.
template <typename Map>
  requires std::derived_from<typename Map::mapped_type, google::protobuf::Message>
Result<std::string> RecordJson(const Map& messages) {
  std::vector<std::pair<std::string, const typename Map::mapped_type*>> entries;
  for (const auto& [key, message] : messages) entries.emplace_back(ValueText(key), &message);
  std::ranges::sort(entries, {}, &std::pair<std::string, const typename Map::mapped_type*>::first);
  JsonWriter writer = JsonWriter::Indented(std::string(kRecordIndent));
  writer.BeginObject();
  for (const auto& [key, message] : entries) {
    writer.Key(key);
    if (const Result<void> written = WritePlainJson(writer, *message); !written) return Fail(written.error());
  }
  writer.EndObject();
  return std::move(writer).Take();
}

}  // namespace qavo::cli
