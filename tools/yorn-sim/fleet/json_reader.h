// Strict reading of the simulator's JSON inputs, the fleet file and the
// control endpoint's requests: a member of the wrong type, a number out of
// range or an unknown key is refused with the path where it was found
// ("fleet.machines[2].qcus[0].hw_id: is not an integer").
//
// The readers throw JsonReadError; ReadJsonDocument is the one place that
// catches it and returns an Error instead, so no exception leaves a reading
// function. ReadValue overloads for the tool's own types are declared in
// namespace qavo::yornsim (not an unnamed namespace), where the templates
// below find them.
//
// Thread-safety: pure functions.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/error/error.h"

namespace qavo::yornsim {

struct JsonReadError {
  std::string message;
};

[[noreturn]] void RefuseJson(const std::string& where, std::string_view what);

void ReadValue(const nlohmann::json& value, const std::string& where, std::string& out);
void ReadValue(const nlohmann::json& value, const std::string& where, bool& out);
void ReadValue(const nlohmann::json& value, const std::string& where, std::map<std::string, std::string>& out);

template <typename Int>
  requires std::is_integral_v<Int>
void ReadValue(const nlohmann::json& value, const std::string& where, Int& out) {
  if (!value.is_number_integer()) RefuseJson(where, "is not an integer");
  bool fits = value.is_number_unsigned()
                  ? value.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<Int>::max())
                  : std::in_range<Int>(value.get<int64_t>());
  if (!fits) RefuseJson(where, "is out of range");
  out = value.is_number_unsigned() ? static_cast<Int>(value.get<uint64_t>()) : static_cast<Int>(value.get<int64_t>());
}

template <typename T>
void ReadValue(const nlohmann::json& value, const std::string& where, std::vector<T>& out) {
  if (!value.is_array()) RefuseJson(where, "is not a list");
  out.assign(value.size(), T{});
  for (size_t i = 0; i < value.size(); ++i) ReadValue(value[i], fmt::format("{}[{}]", where, i), out[i]);
}

template <typename T>
void ReadValue(const nlohmann::json& value, const std::string& where, std::optional<T>& out) {
  ReadValue(value, where, out.emplace());
}

// Reads the members of one JSON object; Finish refuses any member that was
// not read.
class ObjectReader {
 public:
  ObjectReader(const nlohmann::json& value, std::string where);

  template <typename T>
  void Optional(const std::string& key, T& out) {
    if (const nlohmann::json* member = Member(key)) ReadValue(*member, Where(key), out);
  }

  template <typename T>
  void Required(const std::string& key, T& out) {
    const nlohmann::json* member = Member(key);
    if (member == nullptr) RefuseJson(where_, fmt::format("has no {}", key));
    ReadValue(*member, Where(key), out);
  }

  // A member whose value is a number or a name that `by_name` turns into one.
  void NamedNumber(const std::string& key, int& out,
                   const std::function<std::optional<int>(const std::string&)>& by_name);

  // The member `key`, or null; either way the key counts as read.
  const nlohmann::json* Member(const std::string& key);
  std::string Where(std::string_view key) const;
  void Finish() const;

 private:
  const nlohmann::json& value_;
  std::string where_;
  std::set<std::string> read_;
};

// The member `key`, which must be the name of one of the values of `names`.
template <typename Value, size_t N>
Value ReadNamed(ObjectReader& reader, const std::string& key,
                const std::array<std::pair<std::string_view, Value>, N>& names, std::string_view what) {
  std::string name;
  reader.Required(key, name);
  for (const auto& [text, value] : names) {
    if (text == name) return value;
  }
  RefuseJson(reader.Where(key), fmt::format("{} is not {}", name, what));
}

// Parses `text` and hands the document to `read`. Text that is not UTF-8, a
// syntax error or a refusal of `read` becomes an Error whose message starts
// with `what`.
Result<void> ReadJsonDocument(std::string_view text, std::string_view what,
                              const std::function<void(const nlohmann::json&)>& read);

}  // namespace qavo::yornsim
