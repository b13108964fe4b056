/*
 * Feeds small JSON documents to ParseSerdesSettings and checks either the exact error text or the
 * values the lookups then return. The refusals compare whole messages, so rewording an error in
 * the parser needs the same change here. Accepted documents are read back through ForGlobal,
 * ForQcum and ForQcu, and a found value is compared as the text from TuningParamsText, which shows
 * both the kind of tuning and its numbers.
 */
#include "fabric/tuning/serdes_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qavo::fabric {
namespace {

TEST(SerdesSettingsTest, RefusesWhatTheFormatDoesNotAllow) {
  struct Case {
    std::string document;
    std::string error;
  };
  // Byte positions in the syntax errors count from 1: in {"version": 1} x the object takes bytes 1
  // to 14, the space is byte 15 and the stray x byte 16. The version 4294967296 is 2^32, one more
  // than a uint32 holds.
  const std::vector<Case> cases = {
      {R"({"versions": 1})", R"(json: unknown field "versions")"},
      {R"({"global": {"internal_link_tuning_params": {}}})", R"(json: unknown field "internal_link_tuning_params")"},
      {R"({"qcus": {"S1": {"per_link_tuning_params": [{"link": "0B"}]}}})", R"(json: unknown field "link")"},
      // Keys of both kinds: the preset reading fails on the first set key.
      {R"({"global": {"internal_links_tuning_params": {"autotune.preset": 3, "txeq.main": 1}}})",
       R"(json: unknown field "txeq.main")"},
      {R"({"global": {"external_links_tuning_params": {"txeq.mian": 1}}})", R"(json: unknown field "txeq.mian")"},
      // A set value out of range: the set reading fails, and so does the
      // preset reading, whose error is reported.
      {R"({"global": {"external_links_tuning_params": {"txeq.main": -1}}})", R"(json: unknown field "txeq.main")"},
      {R"({"global": {"external_links_tuning_params": {"autotune.preset": 1.5}}})",
       R"(json: cannot unmarshal number into "autotune.preset" of type uint32)"},
      {R"({"global": {"external_links_tuning_params": 5}})",
       "json: cannot unmarshal number into a tuning parameter preset"},
      {R"({"version": "1"})", R"(json: cannot unmarshal string into "version" of type uint32)"},
      {R"({"version": 4294967296})", R"(json: cannot unmarshal number into "version" of type uint32)"},
      {R"({"qcums": []})", R"(json: cannot unmarshal array into "qcums" of type map)"},
      {R"({"qcus": {"S1": {"per_link_tuning_params": {}}}})",
       R"(json: cannot unmarshal object into "per_link_tuning_params" of type list)"},
      {R"({"qcus": {"S1": {"per_link_tuning_params": [{"link_id": 7}]}}})",
       R"(json: cannot unmarshal number into "link_id" of type string)"},
      {"[]", "json: cannot unmarshal array into the SERDES settings"},
      {"", "invalid JSON at byte 1"},
      {R"({"version": 1} x)", "invalid JSON at byte 16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    const Result<SerdesSettings> settings = ParseSerdesSettings(c.document);
    // Ends the test at the first document that is wrongly accepted, because error() on the next
    // line needs a failed result.
    ASSERT_FALSE(settings.has_value());
    EXPECT_EQ(settings.error().message(), c.error);
  }
}

TEST(SerdesSettingsTest, ReadsEveryLevelWithKeysInAnyCase) {
  const Result<SerdesSettings> settings = ParseSerdesSettings(R"({
    "Version": 2,
    "GLOBAL": {"Internal_Links_Tuning_Params": {"TXEQ.MAIN": 1, "txeq.pre": 2, "txeq.post": 3},
               "external_links_tuning_params": {"autotune.preset": 4}},
    "qcums": {"10.0.0.1:50051": {"qcu_ids": {"1": {"per_link_tuning_params": [
                                   {"link_id": "2A"},
                                   {"link_id": "2A", "tuning_params": null}]}},
                                 "external_links_tuning_params": {}}},
    "qcus": {"SIL-7": {"per_link_tuning_params": [{"link_id": "0B", "tuning_params": {"autotune.preset": 9}}]}}
  })");
  ASSERT_TRUE(settings.has_value()) << settings.error().message();
  EXPECT_EQ(settings->version, 2u);
  EXPECT_EQ(TuningParamsText(settings->ForGlobal(false).value()), "txeq.main: 1, txeq.pre: 2, txeq.post: 3");
  EXPECT_EQ(TuningParamsText(settings->ForGlobal(true).value()), "preset: 4");

  // The entry without a tuning value matches nothing; null is three zeros.
  EXPECT_EQ(TuningParamsText(settings->ForQcum("10.0.0.1:50051", 1, "2A", false).value()),
            "txeq.main: 0, txeq.pre: 0, txeq.post: 0");
  // Hardware id 0 has no entry under qcu_ids, so the machine's external value answers. That value
  // is {}, which counts as found and reads as three zeros.
  EXPECT_EQ(TuningParamsText(settings->ForQcum("10.0.0.1:50051", 0, "0B", true).value()),
            "txeq.main: 0, txeq.pre: 0, txeq.post: 0");
  // The machine has no internal value, and the lookup stops there: the global internal value 1, 2,
  // 3 of the same document is not used in its place.
  EXPECT_EQ(settings->ForQcum("10.0.0.1:50051", 0, "2A", false).error().message(),
            "QCUM link tuning parameters for the link not found");
  EXPECT_EQ(settings->ForQcum("10.0.0.2:50051", 1, "2A", false).error().message(),
            "agent link tuning parameters not found");

  // ForQcu gets from hardware id to settings in two steps: the agent's reply maps 3 to SIL-7, and
  // SIL-7 is the key under qcus.
  yorngrpc::InfoReply info;
  yorngrpc::QCUDescription& qcu = *info.add_qcus();
  qcu.set_qcu_hw_id(3);
  qcu.set_silicon_id("SIL-7");
  EXPECT_EQ(TuningParamsText(settings->ForQcu(info, 3, "0B").value()), "preset: 9");
  EXPECT_EQ(settings->ForQcu(info, 3, "0C").error().message(), "QCU link tuning parameters for the link not found");
  // Hardware id 2 is not in the reply, so no silicon id is known for it; the error is the same as
  // for an unlisted link of a known QCU.
  EXPECT_EQ(settings->ForQcu(info, 2, "0B").error().message(), "QCU link tuning parameters for the link not found");
}

TEST(SerdesSettingsTest, AbsentGlobalValuesAreNotFound) {
  const Result<SerdesSettings> empty = ParseSerdesSettings("{}");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->ForGlobal(true).error().message(), "global link tuning parameters not found");
  const Result<SerdesSettings> internal_only =
      ParseSerdesSettings(R"({"global": {"internal_links_tuning_params": {}}})");
  ASSERT_TRUE(internal_only.has_value());
  // The section exists but holds only the internal kind, which gives a different message from the
  // missing section above.
  EXPECT_EQ(internal_only->ForGlobal(true).error().message(), "global link tuning parameters for the link not found");
  EXPECT_EQ(TuningParamsText(internal_only->ForGlobal(false).value()), "txeq.main: 0, txeq.pre: 0, txeq.post: 0");
}

}  // namespace
}  // namespace qavo::fabric
