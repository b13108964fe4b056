/*
 * Reads SERDES settings from JSON into typed records and looks up the tuning of one link in them.
 * ParseSerdesSettings parses the text and hands the tree to ReadObject, which finds each key in a
 * table of fields and calls that field's reader; nested objects go through ReadObject again with a
 * table of their own. An error from a field's reader ends the object being read. ForQcu, ForQcum
 * and ForGlobal each search one part of the settings and do not fall back on one another, so the
 * order of trying them is the caller's.
 */
#include "fabric/tuning/serdes_settings.h"

#include <fmt/format.h>

#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/text/json_key.h"

namespace qavo::fabric {
namespace {

using Json = nlohmann::ordered_json;

Error CannotUnmarshal(const Json& value, std::string_view into) {
  return Error(fmt::format("json: cannot unmarshal {} into {}", value.type_name(), into));
}

// A member of a strictly read object: its key and how its value is read.
template <typename Record>
struct Field {
  std::string_view key;
  std::function<Result<void>(const Json& value, Record& record)> read;
};

// The field `key` names: the one with exactly that key, else the first it
// names in another letter case.
template <typename Record>
const Field<Record>* FieldNamed(const std::vector<Field<Record>>& fields, std::string_view key) {
  for (const Field<Record>& field : fields) {
    if (field.key == key) return &field;
  }
  // Needs a pass of its own: in a single loop an earlier field that matches in another letter case
  // would win over a later exact one.
  for (const Field<Record>& field : fields) {
    if (JsonKeyNames(key, field.key)) return &field;
  }
  return nullptr;
}

// Reads `value` into `record`, every key in document order; a key that
// names no field fails. Null leaves the record as it is.
template <typename Record>
Result<void> ReadObject(const Json& value, std::string_view type, const std::vector<Field<Record>>& fields,
                        Record& record) {
  if (value.is_null()) return {};
  if (!value.is_object()) return Fail(CannotUnmarshal(value, type));
  for (const auto& [key, member] : value.items()) {
    const Field<Record>* field = FieldNamed(fields, key);
    if (field == nullptr) return Fail(Error(fmt::format("json: unknown field \"{}\"", key)));
    // Members read before a failure stay in the record, so a caller must not use the record after
    // an error. Keys that differ in letter case are separate members here: with "version" and then
    // "Version" both are read into the same field, and the later number stays.
    if (Result<void> read = field->read(member, record); !read) return read;
  }
  return {};
}

Result<void> ReadUint32(const Json& value, std::string_view key, std::uint32_t& out) {
  if (value.is_null()) return {};
  // Refuses negative numbers, fractions and anything above 4294967295. The value is compared as 64
  // bits because 4294967296 would become 0 once narrowed.
  if (!value.is_number_unsigned() || value.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
    return Fail(CannotUnmarshal(value, fmt::format("\"{}\" of type uint32", key)));
  }
  out = value.get<std::uint32_t>();
  return {};
}

template <typename Record>
Field<Record> Uint32Field(std::string_view key, std::uint32_t Record::* member) {
  // The lambda keeps a view of the key, not a copy, so the key's text must outlive the field. The
  // tables here are static and pass string literals.
  return {key, [key, member](const Json& value, Record& record) { return ReadUint32(value, key, record.*member); }};
}

// Tells the two forms apart by trying them in turn. {"autotune.preset": 3} fails as a set because
// the key is unknown there, and is then read as a preset. An empty object or null already passes
// as a set, with its three values at 0. An object that mixes both forms fails twice, and the error
// returned is the one from the preset attempt.
Result<TuningParams> ReadTuningValue(const Json& value) {
  static const std::vector<Field<TuningParamSet>> set_fields = {
      Uint32Field<TuningParamSet>("txeq.main", &TuningParamSet::txeq_main),
      Uint32Field<TuningParamSet>("txeq.pre", &TuningParamSet::txeq_pre),
      Uint32Field<TuningParamSet>("txeq.post", &TuningParamSet::txeq_post),
  };
  static const std::vector<Field<TuningParamAuto>> auto_fields = {
      Uint32Field<TuningParamAuto>("autotune.preset", &TuningParamAuto::preset),
  };
  // Each attempt has a record of its own, so values read before the set attempt fails cannot leak
  // into the preset.
  TuningParamSet set;
  if (ReadObject(value, "a tuning parameter set", set_fields, set)) return set;
  TuningParamAuto preset;
  if (Result<void> read = ReadObject(value, "a tuning parameter preset", auto_fields, preset); !read) {
    return Fail(read.error());
  }
  return preset;
}

template <typename Record>
Field<Record> TuningField(std::string_view key, std::optional<TuningParams> Record::* member) {
  return {key, [member](const Json& value, Record& record) -> Result<void> {
            Result<TuningParams> tuning = ReadTuningValue(value);
            if (!tuning) return Fail(tuning.error());
            // The member holds a value after every successful read. A null in the document is
            // stored as a set of zeros here, unlike a null number or map, which leaves its target
            // untouched.
            record.*member = std::move(*tuning);
            return {};
          }};
}

// A map of exact keys to values that `read_value` reads; null is empty.
template <typename Value, typename ReadValue>
Result<void> ReadMap(const Json& value, std::string_view key, ReadValue read_value, std::map<std::string, Value>& out) {
  if (value.is_null()) return {};
  if (!value.is_object()) return Fail(CannotUnmarshal(value, fmt::format("\"{}\" of type map", key)));
  for (const auto& [entry_key, entry] : value.items()) {
    // A new value for each entry keeps one entry's members out of the next. An entry that is null
    // is still added under its key, with the defaults of its type.
    Value read;
    if (Result<void> done = read_value(entry, read); !done) return done;
    out.insert_or_assign(entry_key, std::move(read));
  }
  return {};
}

Result<void> ReadTuneLink(const Json& value, TuneLink& link) {
  // Built at the first call and shared by later ones; C++ makes the initialisation of a function's
  // static variable happen once, even with several threads.
  static const std::vector<Field<TuneLink>> fields = {
      {"link_id",
       [](const Json& id, TuneLink& entry) -> Result<void> {
         if (id.is_null()) return {};
         if (!id.is_string()) return Fail(CannotUnmarshal(id, "\"link_id\" of type string"));
         entry.link_id = id.get<std::string>();
         return {};
       }},
      TuningField<TuneLink>("tuning_params", &TuneLink::tuning),
  };
  return ReadObject(value, "a link's tuning parameters", fields, link);
}

Result<void> ReadQcuLinkTuningParams(const Json& value, QcuLinkTuningParams& params) {
  static const std::vector<Field<QcuLinkTuningParams>> fields = {
      {"per_link_tuning_params",
       [](const Json& links, QcuLinkTuningParams& qcu) -> Result<void> {
         if (links.is_null()) return {};
         if (!links.is_array()) return Fail(CannotUnmarshal(links, "\"per_link_tuning_params\" of type list"));
         // The list may be named twice in different letter cases; clearing makes the later one
         // replace the earlier instead of extending it.
         qcu.per_link_tuning_params.clear();
         for (const Json& entry : links) {
           TuneLink link;
           // A null entry passes and adds a link without tuning, which ForLink passes over.
           if (Result<void> read = ReadTuneLink(entry, link); !read) return read;
           qcu.per_link_tuning_params.push_back(std::move(link));
         }
         return {};
       }},
  };
  return ReadObject(value, "a QCU's tuning parameters", fields, params);
}

Result<void> ReadQcumLinkTuningParams(const Json& value, QcumLinkTuningParams& params) {
  using Qcum = QcumLinkTuningParams;
  // Both link kinds and the QCU map are optional: a key that is absent leaves its member empty,
  // and ForQcum then reports that nothing was found.
  static const std::vector<Field<Qcum>> fields = {
      TuningField<Qcum>("internal_links_tuning_params", &Qcum::internal_links_tuning_params),
      TuningField<Qcum>("external_links_tuning_params", &Qcum::external_links_tuning_params),
      {"qcu_ids",
       [](const Json& qcus, Qcum& qcum) { return ReadMap(qcus, "qcu_ids", ReadQcuLinkTuningParams, qcum.qcu_ids); }},
  };
  return ReadObject(value, "a machine's tuning parameters", fields, params);
}

Result<void> ReadGlobal(const Json& value, std::optional<LinkKindTuningParams>& global) {
  using Kinds = LinkKindTuningParams;
  static const std::vector<Field<Kinds>> fields = {
      TuningField<Kinds>("internal_links_tuning_params", &Kinds::internal_links_tuning_params),
      TuningField<Kinds>("external_links_tuning_params", &Kinds::external_links_tuning_params),
  };
  // Null means no global part at all, while {} stores a part without tuning. ForGlobal tells them
  // apart: the first gives "global link tuning parameters not found", the second the message that
  // ends in "for the link not found".
  if (value.is_null()) {
    global.reset();
    return {};
  }
  // Reading into a new value means that a failure leaves `global` unchanged and that a repeated
  // key replaces the earlier part as a whole.
  Kinds read;
  if (Result<void> done = ReadObject(value, "the global tuning parameters", fields, read); !done) return done;
  global = std::move(read);
  return {};
}

}  // namespace

std::optional<TuningParams> QcuLinkTuningParams::ForLink(std::string_view link_id) const {
  for (const TuneLink& link : per_link_tuning_params) {
    // The first entry that has both the id and a tuning wins. An entry with the id but no tuning
    // does not hide a later one that has it.
    if (link.link_id == link_id && link.tuning) return link.tuning;
  }
  return std::nullopt;
}

// The settings list chips by silicon id, while the caller knows the hardware id on its machine, so
// the machine's own description translates one into the other. An unknown hardware id, a chip
// without settings and a chip without this link all end in the same error.
Result<TuningParams> SerdesSettings::ForQcu(const yorngrpc::InfoReply& info, std::uint32_t hw_id,
                                            std::string_view link_id) const {
  for (const yorngrpc::QCUDescription& qcu : info.qcus()) {
    if (qcu.qcu_hw_id() != hw_id) continue;
    const auto chip = qcus.find(qcu.silicon_id());
    // Goes on to the next description rather than failing, so a later one with the same hardware
    // id can still supply the tuning.
    if (chip == qcus.end()) continue;
    if (std::optional<TuningParams> tuning = chip->second.ForLink(link_id)) return *tuning;
  }
  return Fail(Error("QCU link tuning parameters for the link not found"));
}

Result<TuningParams> SerdesSettings::ForQcum(const std::string& address, std::uint32_t hw_id, std::string_view link_id,
                                             bool external) const {
  const auto machine = qcums.find(address);
  if (machine == qcums.end()) return Fail(Error("agent link tuning parameters not found"));
  // The map's keys are text, so hardware id 3 is looked up as "3" and an entry written "03" is not
  // found. The link's own entry comes first; the machine-wide tuning for the link's kind below
  // applies when the QCU or the link has none.
  if (const auto qcu = machine->second.qcu_ids.find(std::to_string(hw_id)); qcu != machine->second.qcu_ids.end()) {
    if (std::optional<TuningParams> tuning = qcu->second.ForLink(link_id)) return *tuning;
  }
  if (const std::optional<TuningParams>& tuning = machine->second.ForKind(external)) return *tuning;
  return Fail(Error("QCUM link tuning parameters for the link not found"));
}

Result<TuningParams> SerdesSettings::ForGlobal(bool external) const {
  if (!global) return Fail(Error("global link tuning parameters not found"));
  if (const std::optional<TuningParams>& tuning = global->ForKind(external)) return *tuning;
  return Fail(Error("global link tuning parameters for the link not found"));
}

Result<SerdesSettings> ParseSerdesSettings(std::string_view document) {
  static const std::vector<Field<SerdesSettings>> fields = {
      Uint32Field<SerdesSettings>("version", &SerdesSettings::version),
      {"global", [](const Json& value, SerdesSettings& settings) { return ReadGlobal(value, settings.global); }},
      {"qcums",
       [](const Json& value, SerdesSettings& settings) {
         return ReadMap(value, "qcums", ReadQcumLinkTuningParams, settings.qcums);
       }},
      {"qcus", [](const Json& value,
                  SerdesSettings& settings) { return ReadMap(value, "qcus", ReadQcuLinkTuningParams, settings.qcus); }},
  };
  Json json;
  try {
    json = Json::parse(document);
  } catch (const Json::parse_error& e) {
    // The library reports malformed text by throwing; this turns it into a Result like the other
    // failures. An empty document ends here too.
    return Fail(Error(fmt::format("invalid JSON at byte {}", e.byte)));
  }
  // ReadObject accepts null and leaves the record as it is, so without this check the document
  // "null" would pass as settings with nothing in them.
  if (!json.is_object()) return Fail(CannotUnmarshal(json, "the SERDES settings"));
  SerdesSettings settings;
  if (Result<void> read = ReadObject(json, "the SERDES settings", fields, settings); !read) return Fail(read.error());
  return settings;
}

}  // namespace qavo::fabric
