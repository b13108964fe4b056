/*
 * Converts JSON values to C++ values and throws at the first one that doesn't fit, naming the path
 * that led to it. An ObjectReader notes each key it is asked for, so Finish has to come after all
 * other reads of that object, or it refuses keys that are merely still unread. ReadJsonDocument
 * surrounds such reading code and turns what it throws into an Error.
 */
#include "yorn-sim/fleet/json_reader.h"

#include <utility>

#include "base/text/utf8.h"

namespace qavo::yornsim {

void RefuseJson(const std::string& where, std::string_view what) {
  throw JsonReadError{fmt::format("{}: {}", where, what)};
}

void ReadValue(const nlohmann::json& value, const std::string& where, std::string& out) {
  if (!value.is_string()) RefuseJson(where, "is not a text");
  out = value.get<std::string>();
}

void ReadValue(const nlohmann::json& value, const std::string& where, bool& out) {
  if (!value.is_boolean()) RefuseJson(where, "is not true or false");
  out = value.get<bool>();
}

void ReadValue(const nlohmann::json& value, const std::string& where, std::map<std::string, std::string>& out) {
  if (!value.is_object()) RefuseJson(where, "is not an object");
  // Entries from before are dropped, so defaults in `out` are replaced and not merged. A refused
  // item leaves the entries read so far in place.
  out.clear();
  for (const auto& [key, item] : value.items()) ReadValue(item, fmt::format("{}.{}", where, key), out[key]);
}

// Keeps a reference to the JSON value, which must outlive the reader. The check uses where_
// because `where` has already been moved from.
ObjectReader::ObjectReader(const nlohmann::json& value, std::string where) : value_(value), where_(std::move(where)) {
  if (!value.is_object()) RefuseJson(where_, "is not an object");
}

// A missing member leaves `out` as it was, so the caller's default stands. A whole number is taken
// without asking `by_name`. Anything else has to be a text, so 1.5 is refused as not being one.
void ObjectReader::NamedNumber(const std::string& key, int& out,
                               const std::function<std::optional<int>(const std::string&)>& by_name) {
  const nlohmann::json* member = Member(key);
  if (member == nullptr) return;
  if (member->is_number_integer()) {
    ReadValue(*member, Where(key), out);
    return;
  }
  std::string name;
  ReadValue(*member, Where(key), name);
  std::optional<int> number = by_name(name);
  if (!number) RefuseJson(Where(key), fmt::format("{} is not a known name", name));
  out = *number;
}

const nlohmann::json* ObjectReader::Member(const std::string& key) {
  // Noted even when the key is absent, which does no harm: Finish goes through the members of the
  // object, not through this set.
  read_.insert(key);
  auto it = value_.find(key);
  return it == value_.end() ? nullptr : &*it;
}

std::string ObjectReader::Where(std::string_view key) const { return fmt::format("{}.{}", where_, key); }

void ObjectReader::Finish() const {
  for (const auto& [key, item] : value_.items()) {
    if (!read_.contains(key)) RefuseJson(where_, fmt::format("unknown key {}", key));
  }
}

Result<void> ReadJsonDocument(std::string_view text, std::string_view what,
                              const std::function<void(const nlohmann::json&)>& read) {
  if (!IsValidUtf8(text)) return Fail(Error(fmt::format("{}: the document is not valid UTF-8", what)));
  try {
    read(nlohmann::json::parse(text));
  } catch (const nlohmann::json::exception& e) {
    return Fail(Error(fmt::format("{}: {}", what, e.what())));
  } catch (const JsonReadError& problem) {
    return Fail(Error(fmt::format("{}: {}", what, problem.message)));
  }
  return {};
}

}  // namespace qavo::yornsim
