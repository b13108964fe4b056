/*
 * Converts protobuf messages to and from a plain JSON form, walking both by reflection.
 * PlainWriter goes through a message's fields in declaration order, while PlainReader goes through
 * the JSON object's keys and finds the field or oneof each one names. Both keep the path of the
 * current field, which appears in error texts and is the key into EmptyLists. A message cannot
 * tell an empty list from an absent one, so the reader records the paths of empty scalar lists and
 * maps and the writer looks them up. The two must therefore build paths in the same way.
 */
#include "schema/plain_json.h"

#include <fmt/format.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/stubs/strutil.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/text/json_writer.h"
#include "base/text/unicode_class.h"
#include "schema/json_field_value.h"

namespace qavo {

void EmptyLists::Add(std::string_view path) { paths_.emplace(path); }

// Removing a path that was not added does nothing, so callers need not check first.
void EmptyLists::Remove(std::string_view path) {
  if (auto it = paths_.find(path); it != paths_.end()) paths_.erase(it);
}

bool EmptyLists::Contains(std::string_view path) const { return paths_.contains(path); }

namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::OneofDescriptor;
using google::protobuf::Reflection;

constexpr std::string_view kTimestampType = "google.protobuf.Timestamp";

// The CamelCase name under which a oneof and its members are keyed:
// "method" -> "Method", "gw_topology" -> "GwTopology".
std::string PlainCamelCase(std::string_view name) {
  const auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    // A leading underscore becomes X, so the result still starts with an upper case letter: "_id"
    // gives "XId".
    if (c == '_' && i == 0) {
      out.push_back('X');
    } else if (c == '_' && i + 1 < name.size() && lower(name[i + 1])) {
      // The next word starts upper case.
    } else if (IsAsciiDigit(c)) {
      // The letter after a digit starts a new word: "v4x" gives "V4X".
      out.push_back(c);
    } else {
      // An underscore not followed by a lower case letter also lands here and is kept: "a_1" gives
      // "A_1".
      out.push_back(lower(c) ? static_cast<char>(c - 'a' + 'A') : c);
      // Takes the rest of the word along unchanged; otherwise the outer loop would turn each of
      // its letters to upper case.
      for (; i + 1 < name.size() && lower(name[i + 1]); ++i) out.push_back(name[i + 1]);
    }
  }
  return out;
}

// The text of a map entry's key, as the JSON key shows it.
std::string PlainMapKeyText(const Message& entry) {
  return std::visit(
      []<typename Key>(const Key& key) -> std::string {
        // bool has to come before the integer branch: it is an integral type too, and
        // std::to_string would give "1" instead of "true".
        if constexpr (std::is_same_v<Key, bool>) {
          return key ? "true" : "false";
        } else if constexpr (std::is_same_v<Key, std::string>) {
          return key;
        } else if constexpr (std::is_integral_v<Key>) {
          return std::to_string(key);
        } else {
          return {};  // no other type may key a map
        }
      },
      ReadJsonFieldValue(entry, *entry.GetDescriptor()->map_key(), -1));
}

// Appends ".name", "[index]" or "[\"key\"]" to a field path for the
// lifetime of the object.
class PlainPathSegment {
 public:
  // The length before the append is what the destructor cuts back to, so segments must end in the
  // reverse order of their creation, as nested local objects do.
  PlainPathSegment(std::string& path, const FieldDescriptor& field) : path_(path), size_(path.size()) {
    // No dot at the root: "sync" first, then "sync.mode".
    if (!path_.empty()) path_.push_back('.');
    path_.append(field.name());
  }
  PlainPathSegment(std::string& path, int index) : path_(path), size_(path.size()) {
    path_.append(fmt::format("[{}]", index));
  }
  PlainPathSegment(std::string& path, std::string_view map_key) : path_(path), size_(path.size()) {
    path_.push_back('[');
    AppendJsonString(path_, map_key);
    path_.push_back(']');
  }
  // A copy's destructor would cut the path while the original segment is still in use.
  PlainPathSegment(const PlainPathSegment&) = delete;
  PlainPathSegment& operator=(const PlainPathSegment&) = delete;
  // Runs on early error returns as well. The error text has been built by then, so it still holds
  // the full path.
  ~PlainPathSegment() { path_.resize(size_); }

 private:
  std::string& path_;
  std::size_t size_;
};

// ---------------------------------------------------------------------------
// Writing

class PlainWriter {
 public:
  // Keeps references to both arguments, which must outlive the writer.
  PlainWriter(JsonWriter& out, const EmptyLists& empty_lists) : out_(out), empty_lists_(empty_lists) {}

  // Nested messages come back here through WriteValue and WriteJsonFieldValue, with path_ already
  // naming them. On an error the object stays open and the output is incomplete.
  Result<void> WriteMessage(const Message& message) {
    const Descriptor& type = *message.GetDescriptor();
    if (type.full_name() == kTimestampType) {
      WriteTimestamp(message);
      return {};
    }
    out_.BeginObject();
    for (int i = 0; i < type.field_count(); ++i) {
      const FieldDescriptor& field = *type.field(i);
      // real_containing_oneof leaves out the synthetic oneof behind a proto3 optional field, so
      // such a field is written under its own name.
      if (const OneofDescriptor* oneof = field.real_containing_oneof()) {
        // A oneof takes the place of its first member.
        if (oneof->field(0) != &field) continue;
        if (auto written = WriteOneof(message, *oneof); !written) return written;
        continue;
      }
      PlainPathSegment segment(path_, field);
      if (auto written = WriteField(message, field); !written) return written;
    }
    out_.EndObject();
    return {};
  }

  // The values the plain form writes its own way (see WriteJsonFieldValue).
  template <typename Integer>
  void WriteWideInteger(Integer value) {
    // 64-bit integers go out as bare JSON numbers, not as strings. PlainReader accepts no string
    // for them.
    WriteJsonScalar(out_, value);
  }

  // Writing the number rather than the name lets a value the enumeration does not declare survive
  // a round trip.
  void WriteEnum(EnumNumber value) { out_.Int(value.number); }

  // JSON cannot hold a NaN or an infinity.
  template <typename Float>
  Result<void> WriteFloating(Float value) {
    if (!std::isfinite(value)) {
      return Fail(Error(fmt::format("json: cannot write {} in field {}", value, path_)));
    }
    // A float is handed over as a float: widened to double, 0.1f becomes 0.10000000149011612.
    if constexpr (std::is_same_v<Float, float>) {
      out_.Float(value);
    } else {
      out_.Double(value);
    }
    return {};
  }

 private:
  // Decides how absence looks. An unset message and an empty list or map of messages are left out;
  // an empty list or map of scalars is null, [] or {}; a singular scalar is written even when it
  // is zero. The caller must have added the field to path_.
  Result<void> WriteField(const Message& message, const FieldDescriptor& field) {
    const Reflection& reflection = *message.GetReflection();
    // A map field is itself a list of entry messages, so its own cpp_type is a message whatever it
    // holds; the entry's value field gives the real answer.
    const bool of_messages = field.is_map()
                                 ? field.message_type()->map_value()->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE
                                 : field.cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE;
    if (field.is_repeated()) {
      const int size = reflection.FieldSize(message, &field);
      if (size == 0 && of_messages) return {};
      out_.Key(field.name());
      if (size == 0) {
        // null is the default. A path recorded in empty_lists_ asks for the empty container
        // instead.
        if (!empty_lists_.Contains(path_)) {
          out_.Null();
        } else if (field.is_map()) {
          out_.BeginObject();
          out_.EndObject();
        } else {
          out_.BeginArray();
          out_.EndArray();
        }
        return {};
      }
      return field.is_map() ? WriteMap(message, field) : WriteList(message, field);
    }
    // Without this check GetMessage would give the default instance, and an unset field would be
    // written as an object. Repeated fields have returned above, as HasField does not accept them.
    if (of_messages && !reflection.HasField(message, &field)) return {};
    out_.Key(field.name());
    return WriteValue(message, field, -1);
  }

  Result<void> WriteList(const Message& message, const FieldDescriptor& field) {
    out_.BeginArray();
    const int size = message.GetReflection()->FieldSize(message, &field);
    for (int i = 0; i < size; ++i) {
      // Puts the position into the path, so a bad third number in the list "samples" is reported
      // as "samples[2]".
      PlainPathSegment segment(path_, i);
      if (auto written = WriteValue(message, field, i); !written) return written;
    }
    out_.EndArray();
    return {};
  }

  // Reads the map through its list view, where each entry is a message with a key and a value
  // field.
  Result<void> WriteMap(const Message& message, const FieldDescriptor& field) {
    const Reflection& reflection = *message.GetReflection();
    // The pointers lead into the message, which must stay unchanged until the entries are written.
    std::vector<std::pair<std::string, const Message*>> entries;
    for (int i = 0; i < reflection.FieldSize(message, &field); ++i) {
      const Message& entry = reflection.GetRepeatedMessage(message, &field, i);
      entries.emplace_back(PlainMapKeyText(entry), &entry);
    }
    // Map iteration order is not specified, so sorting makes the output repeatable. The order is
    // that of the key texts: "10" comes before "9".
    std::ranges::sort(entries, {}, &std::pair<std::string, const Message*>::first);
    out_.BeginObject();
    const FieldDescriptor& value_field = *field.message_type()->map_value();
    for (const auto& [key, entry] : entries) {
      PlainPathSegment segment(path_, key);
      out_.Key(key);
      // Within the entry the value is a singular field, hence the index -1.
      if (auto written = WriteValue(*entry, value_field, -1); !written) return written;
    }
    out_.EndObject();
    return {};
  }

  // Writes an object with one key, the member that is set, or null when none is. With member
  // "set_port" of oneof "method" set, this gives "Method": {"SetPort": ...}.
  Result<void> WriteOneof(const Message& message, const OneofDescriptor& oneof) {
    out_.Key(PlainCamelCase(oneof.name()));
    const FieldDescriptor* member = message.GetReflection()->GetOneofFieldDescriptor(message, &oneof);
    if (member == nullptr) {
      out_.Null();
      return {};
    }
    // The path uses the member's declared name, not the CamelCase keys, and leaves the oneof out.
    // ReadOneof does the same, so recorded paths match.
    PlainPathSegment segment(path_, *member);
    out_.BeginObject();
    out_.Key(PlainCamelCase(member->name()));
    // A oneof member can be neither a list nor a map, so WriteField's handling of those is not
    // needed.
    if (auto written = WriteValue(message, *member, -1); !written) return written;
    out_.EndObject();
    return {};
  }

  // Writes the singular field `field` (index -1) or element `index` of the
  // list `field`.
  Result<void> WriteValue(const Message& message, const FieldDescriptor& field, int index) {
    // Dispatches on the value's type and calls back into this object's WriteMessage,
    // WriteFloating, WriteEnum or WriteWideInteger.
    return WriteJsonFieldValue(out_, *this, ReadJsonFieldValue(message, field, index));
  }

  // Unlike other messages, a timestamp leaves out its zero parts: 5 seconds and 0 nanos give
  // {"seconds":5}, and the zero timestamp gives {}. The reader needs no special case, since an
  // absent key leaves its field as it is.
  void WriteTimestamp(const Message& timestamp) {
    const Reflection& r = *timestamp.GetReflection();
    const Descriptor& type = *timestamp.GetDescriptor();
    const std::int64_t seconds = r.GetInt64(timestamp, type.FindFieldByNumber(1));
    const std::int32_t nanos = r.GetInt32(timestamp, type.FindFieldByNumber(2));
    out_.BeginObject();
    if (seconds != 0) {
      out_.Key("seconds");
      out_.Int(seconds);
    }
    if (nanos != 0) {
      out_.Key("nanos");
      out_.Int(nanos);
    }
    out_.EndObject();
  }

  JsonWriter& out_;
  const EmptyLists& empty_lists_;
  std::string path_;  // of the field being written, from the root message
};

// ---------------------------------------------------------------------------
// Reading

using Json = nlohmann::json;

// The keys of one message type's JSON object: its fields by name and its
// oneofs by CamelCase name.
class PlainKeys {
 public:
  // At most one of the two is set; both null means that the key names nothing.
  struct Target {
    const FieldDescriptor* field = nullptr;
    const OneofDescriptor* oneof = nullptr;
  };

  explicit PlainKeys(const Descriptor& type) {
    for (int i = 0; i < type.field_count(); ++i) {
      const FieldDescriptor* field = type.field(i);
      if (const OneofDescriptor* oneof = field->real_containing_oneof()) {
        // Adds the oneof once, at its first member. The members get no key at this level and are
        // reached through the oneof's own object.
        if (oneof->field(0) == field) keys_.push_back({PlainCamelCase(oneof->name()), {.oneof = oneof}});
      } else {
        keys_.push_back({field->name(), {.field = field}});
      }
    }
  }

  // The oneof's members by CamelCase name.
  explicit PlainKeys(const OneofDescriptor& oneof) {
    for (int i = 0; i < oneof.field_count(); ++i) {
      keys_.push_back({PlainCamelCase(oneof.field(i)->name()), {.field = oneof.field(i)}});
    }
  }

  // What the key `key` of the object `value` names: the exact match, else
  // the first match ignoring ASCII letter case, else nothing. An exact key
  // wins over one that matches only ignoring case, wherever the two stand
  // in the object: the latter then names nothing.
  Target Find(const Json& value, std::string_view key) const {
    // A full exact pass comes first, so a name that differs only in case cannot take a key that
    // another name matches exactly.
    for (const auto& [name, target] : keys_) {
      if (name == key) return target;
    }
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (const auto& [name, target] : keys_) {
      // In {"Mode": 1, "mode": 2} with a field "mode", the key "Mode" finds its name present and
      // yields nothing, so 2 is read. In {"Mode": 1} alone it names the field.
      if (std::ranges::equal(name, key, {}, fold, fold)) return value.contains(name) ? Target{} : target;
    }
    return {};
  }

 private:
  std::vector<std::pair<std::string, Target>> keys_;
};

// The expected type as error texts show it, such as "list of string" or "map of int32".
std::string FieldTypeText(const FieldDescriptor& field) {
  const auto scalar = [](const FieldDescriptor& f) -> std::string {
    switch (f.cpp_type()) {
      case FieldDescriptor::CPPTYPE_ENUM:
        return f.enum_type()->full_name();
      case FieldDescriptor::CPPTYPE_MESSAGE:
        return f.message_type()->full_name();
      default:
        return f.type_name();
    }
  };
  // Maps go first because a map field also counts as repeated and would otherwise be called a list
  // of its entry type.
  if (field.is_map()) return "map of " + scalar(*field.message_type()->map_value());
  if (field.is_repeated()) return "list of " + scalar(field);
  return scalar(field);
}

class PlainReader {
 public:
  // The root type serves the error texts and is held by reference, so the descriptor must outlive
  // the reader.
  explicit PlainReader(const Descriptor& root) : root_(root) {}

  // Merges the object into the message: a field without a key keeps its value. The first error
  // stops the reading, and what was read before it stays in the message.
  Result<void> ReadMessage(const Json& value, Message& message) {
    if (value.is_null()) return {};
    if (!value.is_object()) return WrongType(value, message.GetDescriptor()->full_name());
    const Reflection& reflection = *message.GetReflection();
    const PlainKeys keys(*message.GetDescriptor());
    for (const auto& item : value.items()) {
      const PlainKeys::Target target = keys.Find(value, item.key());
      // No path segment is added for the oneof itself; ReadOneof adds the member's.
      if (target.oneof != nullptr) {
        if (auto read = ReadOneof(item.value(), message, *target.oneof); !read) return read;
        continue;
      }
      if (target.field == nullptr) continue;  // keys that name no field are ignored
      const FieldDescriptor& field = *target.field;
      PlainPathSegment segment(path_, field);
      if (item.value().is_null()) {
        // null unsets a list, a map or a message and leaves a scalar alone.
        if (field.is_repeated() || field.cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
          reflection.ClearField(&message, &field);
          // Takes back an empty-list mark left by another spelling of the same key, so the writer
          // shows null again.
          empty_lists_.Remove(path_);
        }
        continue;
      }
      // is_map has to be asked before is_repeated, which is true for maps as well.
      Result<void> read = field.is_map()        ? ReadMap(item.value(), message, field)
                          : field.is_repeated() ? ReadList(item.value(), message, field)
                                                : ReadValue(item.value(), message, field);
      if (!read) return read;
    }
    return {};
  }

  // Moves the collected paths out, so it is called on a reader that is no longer needed.
  EmptyLists TakeEmptyLists() && { return std::move(empty_lists_); }

 private:
  Result<void> ReadOneof(const Json& value, Message& message, const OneofDescriptor& oneof) {
    const Reflection& reflection = *message.GetReflection();
    if (value.is_null()) {
      // Clears whichever member is set.
      reflection.ClearOneof(&message, &oneof);
      return {};
    }
    if (!value.is_object()) return WrongType(value, PlainCamelCase(oneof.name()));
    const PlainKeys members(oneof);
    for (const auto& item : value.items()) {
      // The keys built from a oneof carry fields only, so the other half of the target needs no
      // look.
      const FieldDescriptor* member = members.Find(value, item.key()).field;
      if (member == nullptr) continue;
      PlainPathSegment segment(path_, *member);
      if (item.value().is_null()) {
        // A null member unsets itself alone; if another member is set, that one stays.
        if (reflection.HasField(message, member)) reflection.ClearField(&message, member);
        continue;
      }
      // Setting a member clears the one set before, so with several non-null members the last one
      // visited remains.
      if (auto read = ReadValue(item.value(), message, *member); !read) return read;
    }
    return {};
  }

  // Replaces the list, unlike ReadMap, which adds to what is there. The type check comes first, so
  // a value that is no array leaves the old list in place.
  Result<void> ReadList(const Json& value, Message& message, const FieldDescriptor& field) {
    if (!value.is_array()) return WrongType(value, FieldTypeText(field));
    message.GetReflection()->ClearField(&message, &field);
    const bool of_scalars = field.cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE;
    // Empty lists of messages are not recorded, since the writer leaves those out anyway.
    if (of_scalars && value.empty()) {
      empty_lists_.Add(path_);
    } else {
      empty_lists_.Remove(path_);
    }
    int index = 0;
    for (const Json& element : value) {
      // The segment must end with each pass, or the indices would pile up in the path.
      PlainPathSegment segment(path_, index++);
      if (auto read = ReadValue(element, message, field); !read) return read;
    }
    return {};
  }

  // Entries already in the map stay unless a key in the object replaces them, as the map is not
  // cleared first.
  Result<void> ReadMap(const Json& value, Message& message, const FieldDescriptor& field) {
    if (!value.is_object()) return WrongType(value, FieldTypeText(field));
    const FieldDescriptor& key_field = *field.message_type()->map_key();
    const FieldDescriptor& value_field = *field.message_type()->map_value();
    if (value_field.cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE && value.empty()) {
      empty_lists_.Add(path_);
    } else {
      empty_lists_.Remove(path_);
    }
    for (const auto& item : value.items()) {
      // The entry goes in through the map's list view; a key that comes
      // twice keeps its last value.
      Message& entry = *message.GetReflection()->AddMessage(&message, &field);
      // The key is read before the segment is built, because the path takes the key's text from
      // the entry. For an integer key "007" that text is "7", the same one the writer will use.
      if (auto read = ReadMapKey(item.key(), entry, key_field); !read) return read;
      PlainPathSegment segment(path_, PlainMapKeyText(entry));
      if (auto read = ReadValue(item.value(), entry, value_field); !read) return read;
    }
    return {};
  }

  // JSON keys are strings, so other key types are parsed from the text here.
  Result<void> ReadMapKey(const std::string& key, Message& entry, const FieldDescriptor& key_field) {
    const Reflection& r = *entry.GetReflection();
    switch (key_field.cpp_type()) {
      case FieldDescriptor::CPPTYPE_STRING:
        r.SetString(&entry, &key_field, key);
        return {};
      case FieldDescriptor::CPPTYPE_BOOL:
        if (key != "true" && key != "false") return WrongMapKey(key, key_field);
        r.SetBool(&entry, &key_field, key == "true");
        return {};
      case FieldDescriptor::CPPTYPE_INT32:
      case FieldDescriptor::CPPTYPE_INT64: {
        // Decimal digits with an optional minus sign, in the key type's range.
        std::int64_t number = 0;
        // from_chars reports an empty text and a number beyond 64 bits through ec; comparing end
        // with the end of the text catches leftovers such as the "a" in "12a".
        const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), number);
        if (ec != std::errc() || end != key.data() + key.size()) return WrongMapKey(key, key_field);
        // ReadValue checks the narrower range: "3000000000" parses as 64 bits but is refused for
        // an int32 key.
        return ReadValue(Json(number), entry, key_field);
      }
      default: {
        // The unsigned parse accepts no minus sign, so "-1" is refused. A 32-bit key gets its
        // range check in ReadValue.
        std::uint64_t number = 0;
        const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), number);
        if (ec != std::errc() || end != key.data() + key.size()) return WrongMapKey(key, key_field);
        return ReadValue(Json(number), entry, key_field);
      }
    }
  }

  // Reads a scalar or message into the singular field `field`, or appends
  // it to the list `field`. A null list element or map value is the zero
  // value.
  Result<void> ReadValue(const Json& json, Message& message, const FieldDescriptor& field) {
    const Reflection& r = *message.GetReflection();
    const bool single = !field.is_repeated();
    // Nulls arrive here from list elements and map values, as ReadMessage and ReadOneof handle
    // their own. Both arms are references to objects that outlive the call, so nothing is copied.
    const Json& value = json.is_null() ? ZeroValue(field) : json;
    switch (field.cpp_type()) {
      case FieldDescriptor::CPPTYPE_INT32: {
        // Converted before the setter runs, so a value that does not fit leaves the field as it
        // was.
        auto number = Integer<std::int32_t>(value, field);
        if (!number) return Fail(number.error());
        single ? r.SetInt32(&message, &field, *number) : r.AddInt32(&message, &field, *number);
        return {};
      }
      case FieldDescriptor::CPPTYPE_INT64: {
        auto number = Integer<std::int64_t>(value, field);
        if (!number) return Fail(number.error());
        single ? r.SetInt64(&message, &field, *number) : r.AddInt64(&message, &field, *number);
        return {};
      }
      case FieldDescriptor::CPPTYPE_UINT32: {
        auto number = Integer<std::uint32_t>(value, field);
        if (!number) return Fail(number.error());
        single ? r.SetUInt32(&message, &field, *number) : r.AddUInt32(&message, &field, *number);
        return {};
      }
      case FieldDescriptor::CPPTYPE_UINT64: {
        auto number = Integer<std::uint64_t>(value, field);
        if (!number) return Fail(number.error());
        single ? r.SetUInt64(&message, &field, *number) : r.AddUInt64(&message, &field, *number);
        return {};
      }
      case FieldDescriptor::CPPTYPE_ENUM: {
        // Numbers are taken as they are, declared by the enumeration or not.
        auto number = Integer<std::int32_t>(value, field);
        if (!number) return Fail(number.error());
        single ? r.SetEnumValue(&message, &field, *number) : r.AddEnumValue(&message, &field, *number);
        return {};
      }
      case FieldDescriptor::CPPTYPE_DOUBLE: {
        auto number = Floating<double>(value, field);
        if (!number) return Fail(number.error());
        single ? r.SetDouble(&message, &field, *number) : r.AddDouble(&message, &field, *number);
        return {};
      }
      case FieldDescriptor::CPPTYPE_FLOAT: {
        auto number = Floating<float>(value, field);
        if (!number) return Fail(number.error());
        single ? r.SetFloat(&message, &field, *number) : r.AddFloat(&message, &field, *number);
        return {};
      }
      case FieldDescriptor::CPPTYPE_BOOL:
        if (!value.is_boolean()) return WrongType(value, FieldTypeText(field));
        single ? r.SetBool(&message, &field, value.get<bool>()) : r.AddBool(&message, &field, value.get<bool>());
        return {};
      case FieldDescriptor::CPPTYPE_STRING: {
        if (!value.is_string()) return WrongType(value, FieldTypeText(field));
        std::string text = value.get<std::string>();
        if (field.type() == FieldDescriptor::TYPE_BYTES) {
          std::string decoded;
          // Text that does not decode is reported with "Base64 text" as the wanted type, which
          // tells it apart from a value that is no string.
          if (!google::protobuf::Base64Unescape(text, &decoded)) return WrongType(value, "Base64 text");
          text = std::move(decoded);
        }
        // One arm alone is evaluated, so the text is moved once.
        single ? r.SetString(&message, &field, std::move(text)) : r.AddString(&message, &field, std::move(text));
        return {};
      }
      case FieldDescriptor::CPPTYPE_MESSAGE:
        // MutableMessage marks the field as set even for {} and merges into a message already
        // there; AddMessage appends a new element before it is read.
        return ReadMessage(value, single ? *r.MutableMessage(&message, &field) : *r.AddMessage(&message, &field));
    }
    return {};
  }

  // Returns references to function-local statics, because ReadValue keeps a reference to the
  // result.
  static const Json& ZeroValue(const FieldDescriptor& field) {
    static const Json kZero = 0;
    static const Json kFalse = false;
    static const Json kEmptyText = "";
    static const Json kEmptyObject = Json::object();
    switch (field.cpp_type()) {
      case FieldDescriptor::CPPTYPE_BOOL:
        return kFalse;
      case FieldDescriptor::CPPTYPE_STRING:
        return kEmptyText;
      case FieldDescriptor::CPPTYPE_MESSAGE:
        return kEmptyObject;
      // Covers the integers, the floating types and enumerations, all of which read 0.
      default:
        return kZero;
    }
  }

  // A JSON integer within T's range: no fraction, no exponent.
  template <typename T>
  Result<T> Integer(const Json& value, const FieldDescriptor& field) {
    using Limits = std::numeric_limits<T>;
    // The parser stores non-negative integers as unsigned, while ReadMapKey may pass a signed one;
    // both are compared as unsigned 64-bit numbers. For int32, 2147483647 passes and 2147483648
    // does not.
    if (value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
      const auto n = value.get<std::uint64_t>();
      if (n <= static_cast<std::uint64_t>(Limits::max())) return static_cast<T>(n);
    } else if (value.is_number_integer()) {
      // Negative numbers only: int32 takes -2147483648 but not -2147483649, and an unsigned T
      // takes none.
      const auto n = value.get<std::int64_t>();
      if (Limits::is_signed && n >= static_cast<std::int64_t>(Limits::min())) return static_cast<T>(n);
    }
    // Also reached by 1.0, which is stored as a floating number, and by integers beyond 64 bits,
    // which the parser turns into one.
    return Fail(WrongTypeError(value, FieldTypeText(field)));
  }

  template <typename T>
  Result<T> Floating(const Json& value, const FieldDescriptor& field) {
    // Integers count as numbers too, so 3 reads as 3.0.
    if (!value.is_number()) return Fail(WrongTypeError(value, FieldTypeText(field)));
    const double number = value.get<double>();
    // Checked before the cast: 1e39 is a finite double but beyond float's range of about 3.4e38,
    // so it is an error for a float field.
    if (!std::isfinite(number) || std::fabs(number) > std::numeric_limits<T>::max()) {
      return Fail(WrongTypeError(value, FieldTypeText(field)));
    }
    return static_cast<T>(number);
  }

  // Names the value by its JSON type and where it stands, never by itself:
  // the documents read here come from files that may hold secrets.
  Error WrongTypeError(const Json& value, std::string_view want) const {
    // A string given for the paths of a FieldMask reads: json: cannot read string into field paths
    // of google.protobuf.FieldMask (list of string).
    return Error(fmt::format("json: cannot read {} into field {} of {} ({})", value.type_name(),
                             path_.empty() ? "<root>" : path_, root_.full_name(), want));
  }
  // The unexpected value converts to any Result, so callers can return it directly.
  std::unexpected<Error> WrongType(const Json& value, std::string_view want) const {
    return Fail(WrongTypeError(value, want));
  }
  std::unexpected<Error> WrongMapKey(std::string_view key, const FieldDescriptor& key_field) const {
    // path_ names the map here, as the key's own segment is added after the key has been read.
    return Fail(Error(fmt::format("json: cannot read map key {} into field {} of {} ({})", Json(key).dump(), path_,
                                  root_.full_name(), key_field.type_name())));
  }

  const Descriptor& root_;
  std::string path_;  // of the field being read, from the root message
  EmptyLists empty_lists_;
};

}  // namespace

Result<void> WritePlainJson(JsonWriter& writer, const google::protobuf::Message& message,
                            const EmptyLists& empty_lists) {
  // Each call starts a new PlainWriter and so an empty path, relative to this message. The paths
  // in empty_lists must be relative to it too.
  return PlainWriter(writer, empty_lists).WriteMessage(message);
}

Result<std::string> PlainJson(const google::protobuf::Message& message, const EmptyLists& empty_lists,
                              std::string indent) {
  JsonWriter writer = indent.empty() ? JsonWriter() : JsonWriter::Indented(std::move(indent));
  // On failure the partial text is dropped with the writer.
  if (auto written = WritePlainJson(writer, message, empty_lists); !written) return Fail(written.error());
  return std::move(writer).Take();
}

Result<EmptyLists> ReadPlainJsonValue(const nlohmann::json& value, google::protobuf::Message& message) {
  // The message's own type becomes the root that error texts name.
  PlainReader reader(*message.GetDescriptor());
  // The message is not cleared first, so the caller decides whether the JSON fills a new message
  // or changes an existing one. On an error the recorded paths are lost, while the message keeps
  // what was read.
  if (auto read = reader.ReadMessage(value, message); !read) return Fail(read.error());
  return std::move(reader).TakeEmptyLists();
}

Result<EmptyLists> ReadPlainJson(std::string_view json, google::protobuf::Message& message) {
  nlohmann::json value;
  try {
    // Turns the parser's exception into an Error result. The message is not touched until the
    // whole text has parsed.
    value = Json::parse(json);
  } catch (const nlohmann::json::exception& e) {
    return Fail(Error(fmt::format("json: cannot parse {}: {}", message.GetDescriptor()->full_name(), e.what())));
  }
  return ReadPlainJsonValue(value, message);
}

}  // namespace qavo
