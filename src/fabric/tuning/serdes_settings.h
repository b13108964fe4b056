// The SERDES settings file: an operator's overrides of the tuning of
// QCU-links, for all links of all machines ("global"), per machine
// ("qcums", keyed by the agent's address as the controller connects to it)
// and per QCU chip ("qcus", keyed by the silicon id the agent reports).
//
// The file is one JSON object read strictly: a key that names no member is
// an error at any depth; member keys match in any letter case, map keys
// exactly. A tuning value is an object of equaliser settings ("txeq.main",
// "txeq.pre", "txeq.post"; absent ones are 0, so {} and null are three
// zeros) or of an auto-tuner preset ("autotune.preset"); an object with
// keys of both kinds is an error.
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.h"
#include "fabric/tuning/tuning_params.h"
#include "yorn.pb.h"

namespace qavo::fabric {

// One link's entry in a QCU's list.
struct TuneLink {
  std::string link_id;
  // Absent when the entry has no "tuning_params" key; such an entry
  // matches no link.
  std::optional<TuningParams> tuning;
};

struct QcuLinkTuningParams {
  std::vector<TuneLink> per_link_tuning_params;

  // The first entry of `link_id` that holds a tuning value.
  std::optional<TuningParams> ForLink(std::string_view link_id) const;
};

// Tuning by the kind of link: internal to the machine or external.
struct LinkKindTuningParams {
  std::optional<TuningParams> internal_links_tuning_params;
  std::optional<TuningParams> external_links_tuning_params;

  const std::optional<TuningParams>& ForKind(bool external) const {
    return external ? external_links_tuning_params : internal_links_tuning_params;
  }
};

struct QcumLinkTuningParams : LinkKindTuningParams {
  // Hardware id in decimal -> its QCU's entries.
  std::map<std::string, QcuLinkTuningParams> qcu_ids;
};

struct SerdesSettings {
  std::uint32_t version = 0;  // read, not used
  std::optional<LinkKindTuningParams> global;
  std::map<std::string, QcumLinkTuningParams> qcums;  // agent address ->
  std::map<std::string, QcuLinkTuningParams> qcus;    // silicon id ->

  // Link `link_id` of the QCU with hardware id `hw_id` that `info`
  // describes, by the QCU's silicon id; "QCU link tuning parameters for the
  // link not found" when no entry matches.
  Result<TuningParams> ForQcu(const yorngrpc::InfoReply& info, std::uint32_t hw_id, std::string_view link_id) const;
  // By the machine's address: its QCU's entry for the link, else its value
  // for the link's kind. Fails with "agent link tuning parameters not
  // found" for an address without entry and "QCUM link tuning parameters
  // for the link not found".
  Result<TuningParams> ForQcum(const std::string& address, std::uint32_t hw_id, std::string_view link_id,
                               bool external) const;
  // The global value for the link's kind; "global link tuning parameters
  // not found" without the section, "global link tuning parameters for the
  // link not found" without the value.
  Result<TuningParams> ForGlobal(bool external) const;
};

// Decodes a settings file's content; the error says what is wrong.
Result<SerdesSettings> ParseSerdesSettings(std::string_view document);

}  // namespace qavo::fabric
