/*
 * Pins down how ParseCableData turns the agents' JSON list into OsfpPortCableDataJSON records, and
 * what the records' own methods derive from the parsed texts. Tests that need a single record go
 * through ParseOne, which adds the list brackets. The length and port-name tests fill records
 * directly instead, so a failure there points at the method and not at the parser. Lengths stay
 * text after parsing and become numbers only in GetCableLength.
 */
#include "fabric/cabling/osfp_cable_data.h"

#include <gtest/gtest.h>

#include <string>

#include "yorn.pb.h"

namespace qavo::fabric {
namespace {

// The failing documents below all end in this one text, whichever rule they break, so the message
// alone does not tell a caller which member was wrong.
constexpr std::string_view kParseFailure = "failed to parse cable length response";

// One record as the agents write it.
constexpr std::string_view kCopperRecord = R"({
  "name": "OSFP cage 6", "pretty_name": "ClusterPortU2", "present": "true", "functional": "yes",
  "manufacturer": "Acme", "serialnumber": "SN1", "partnumber": "PN1",
  "model": {"cable_type": "copper", "tranceiver_id": "0x18", "media_interface_tech": "copper",
            "connector_type": "no separable", "length_copper": "0.5", "length_smf": "0",
            "length_om5": "", "length_om4": "", "length_om3": "", "length_om2": "", "length_om1": "",
            "error_code": "0"}
})";

// Adds the brackets because the parser takes a list and refuses a lone object.
OsfpPortCableDataJSON ParseOne(std::string_view record) {
  const auto records = ParseCableData("[" + std::string(record) + "]");
  // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function returning a
  // record cannot do.
  EXPECT_TRUE(records.has_value()) << record;
  // A failed parse or a count other than one gives a default record, so front() is never called on
  // an empty list.
  if (!records || records->size() != 1) return {};
  return records->front();
}

TEST(CableDataTest, ReadsEveryMemberOfARecord) {
  const OsfpPortCableDataJSON record = ParseOne(kCopperRecord);
  EXPECT_EQ(record.name, "OSFP cage 6");
  EXPECT_EQ(record.pretty_name, "ClusterPortU2");
  EXPECT_TRUE(record.present);
  EXPECT_EQ(record.functional, "yes");
  EXPECT_EQ(record.manufacturer, "Acme");
  EXPECT_EQ(record.serial_id, "SN1");
  EXPECT_EQ(record.part_number, "PN1");
  EXPECT_EQ(record.model.cable_type, CableType::CableTypeCopper);
  EXPECT_EQ(record.model.transceiver_id, "0x18");
  EXPECT_EQ(record.model.media_interface_tech, "copper");
  EXPECT_EQ(record.model.connector_type, "no separable");
  EXPECT_EQ(record.model.length_copper, "0.5");
  EXPECT_EQ(record.model.length_smf, "0");
  EXPECT_EQ(record.model.error_code, "0");
  EXPECT_FALSE(record.error.has_value());
  // The port is worked out from pretty_name, here ClusterPortU2 for link 6; the 6 inside name
  // plays no part, as PortNames shows with records that have no name.
  EXPECT_EQ(record.OsfpPortID().value(), yorngrpc::OSFP_QCU_LINK_6);
}

// Null is accepted at every level: a null document counts as an empty list, a null record still
// takes its place in the list, and a null member keeps its default. Unknown keys are skipped
// whatever their value, inside model too.
TEST(CableDataTest, DocumentsThatParse) {
  const struct {
    std::string_view name;
    std::string_view document;
    std::size_t records;
  } cases[] = {
      {"empty list", "[]", 0},
      {"null document", "null", 0},
      {"null record", "[null]", 1},
      {"unknown keys ignored", R"([{"colour": 3, "model": {"weight": [1]}}])", 1},
      {"null members left as they are", R"([{"name": null, "present": null, "model": null}])", 1},
      {"present as a quoted null", R"([{"present": "null"}])", 1},
      {"error member null", R"([{"error": null}, {"ERROR": null}])", 2},
      {"ten cages", R"([{},{},{},{},{},{},{},{},{},{}])", 10},
  };
  for (const auto& c : cases) {
    const auto records = ParseCableData(c.document);
    // Fatal, because the next line reads through the result.
    ASSERT_TRUE(records.has_value()) << c.name;
    EXPECT_EQ(records->size(), c.records) << c.name;
  }
}

// One bad record fails the whole document: in the last case the first record is fine, yet no list
// comes back. The present member must be a quoted, lower-case text, so a bare true fails. An error
// member may be null, as DocumentsThatParse shows, but a text, an object or false under that key
// is refused, in whatever letter case the key is written.
TEST(CableDataTest, DocumentsThatDoNotParse) {
  const struct {
    std::string_view name;
    std::string_view document;
  } cases[] = {
      {"no document", ""},
      {"cut short", R"([{"present": tr)"},
      {"not a list", R"({"present": "true"})"},
      {"a text", R"("cages")"},
      {"record not an object", "[1]"},
      {"present as a bare boolean", R"([{"present": true}])"},
      {"present neither true nor false", R"([{"present": "yes"}])"},
      {"present in capitals", R"([{"present": "TRUE"}])"},
      {"text member of another type", R"([{"serialnumber": 12}])"},
      {"model not an object", R"([{"model": "copper"}])"},
      {"model member of another type", R"([{"model": {"length_copper": 0.5}}])"},
      {"error member", R"([{"error": "no eeprom"}])"},
      {"error member in another case", R"([{"Error": {}}])"},
      {"error member false", R"([{"eRRoR": false}])"},
      {"second record bad", R"([{}, {"present": false}])"},
  };
  for (const auto& c : cases) {
    const auto records = ParseCableData(c.document);
    // Fatal, so that error() is asked only of a result that failed.
    ASSERT_FALSE(records.has_value()) << c.name;
    EXPECT_EQ(records.error().message(), kParseFailure) << c.name;
  }
}

// An exact key beats one that differs in letter case, wherever each stands. The exact serialnumber
// sits between two folded spellings and wins over both; partnumber comes before PartNumber and is
// not overwritten by it. Between two exact keys the later one counts.
TEST(CableDataTest, KeysMatchInAnyLetterCaseAndAnExactKeyWins) {
  const OsfpPortCableDataJSON record = ParseOne(R"({
    "SerialNumber": "folded", "serialnumber": "exact", "SERIALNUMBER": "folded again",
    "PRESENT": "true", "Model": {"Length_Copper": "2", "CABLE_TYPE": "Copper"},
    "partnumber": "x", "PartNumber": "y", "\u017Ferialnumber2": "other key",
    "Pretty_Name": "GwPortU", "manufacturer": "first", "manufacturer": "last"
  })");
  EXPECT_EQ(record.serial_id, "exact");
  EXPECT_TRUE(record.present);
  EXPECT_EQ(record.model.length_copper, "2");
  EXPECT_EQ(record.model.cable_type, CableType::CableTypeCopper);
  EXPECT_EQ(record.part_number, "x");
  EXPECT_EQ(record.manufacturer, "last");
  // Pretty_Name has no exact rival here, so the folded key alone supplies the port name.
  EXPECT_EQ(record.OsfpPortID().value(), yorngrpc::OSFP_GW_LINK_2);

  // Simple case folding: the long s stands for s.
  EXPECT_EQ(ParseOne(R"({"\u017Ferialnumber": "long s"})").serial_id, "long s");
}

// An unknown word or a value that is not text reads as CableTypeUndefined, whereas a bare number
// in length_copper fails the whole document. Letter case is ignored but blanks are not trimmed,
// and the accepted word is "optic": "optical" reads as undefined.
TEST(CableDataTest, CableTypeReadingNeverFails) {
  const struct {
    std::string_view value;
    CableType type;
  } cases[] = {
      {R"("copper")", CableType::CableTypeCopper},   {R"("COPPER")", CableType::CableTypeCopper},
      {R"("CoPpEr")", CableType::CableTypeCopper},   {R"("optic")", CableType::CableTypeOptical},
      {R"("OPTIC")", CableType::CableTypeOptical},   {R"("optical")", CableType::CableTypeUndefined},
      {R"("fibre")", CableType::CableTypeUndefined}, {"1", CableType::CableTypeUndefined},
      {"null", CableType::CableTypeUndefined},       {"true", CableType::CableTypeUndefined},
      {"[]", CableType::CableTypeUndefined},         {R"(" copper")", CableType::CableTypeUndefined},
  };
  for (const auto& c : cases) {
    // The value is spliced in as raw JSON, so table entries carry their own quotes where they mean
    // a text: 1 gives {"model": {"cable_type": 1}}.
    const OsfpPortCableDataJSON record = ParseOne(R"({"model": {"cable_type": )" + std::string(c.value) + "}}");
    EXPECT_EQ(record.model.cable_type, c.type) << c.value;
  }
  // An undefined type, which is also the default, turns into an error only when GetCableType is
  // asked for it.
  EXPECT_EQ(ParseOne("{}").GetCableType().error().message(), "failed to get cable type");
  EXPECT_EQ(ParseOne(kCopperRecord).GetCableType().value(), CableType::CableTypeCopper);
}

// Copper reads length_copper alone, and the whole text must be a number above zero: "1m" and " 1"
// fail to convert, while "0" and "-1" convert but fail the range check. Optical goes through
// several members and skips those that are zero or unreadable, so smf "x" with om2 "7" gives 7. It
// fails only when no member gives a usable length. With om5 "5" and om1 "1" the result is 1,
// because om1 is preferred.
TEST(CableDataTest, CableLength) {
  const struct {
    std::string_view name;
    CableType type;
    // Lambdas without captures convert to this plain function pointer, which keeps the table a
    // constant aggregate.
    void (*set)(OsfpPortCableAttrsJSON&);
    double length;  // when `error` is empty
    std::string_view error;
  } cases[] = {
      {"copper", CableType::CableTypeCopper, [](OsfpPortCableAttrsJSON& m) { m.length_copper = "0.5"; }, 0.5, ""},
      {"copper with exponent", CableType::CableTypeCopper, [](OsfpPortCableAttrsJSON& m) { m.length_copper = "3e-1"; },
       0.3, ""},
      {"copper with plus", CableType::CableTypeCopper, [](OsfpPortCableAttrsJSON& m) { m.length_copper = "+2"; }, 2,
       ""},
      {"copper zero", CableType::CableTypeCopper, [](OsfpPortCableAttrsJSON& m) { m.length_copper = "0"; }, 0,
       "copper_length > 0 required"},
      {"copper negative", CableType::CableTypeCopper, [](OsfpPortCableAttrsJSON& m) { m.length_copper = "-1"; }, 0,
       "copper_length > 0 required"},
      {"copper not a number", CableType::CableTypeCopper, [](OsfpPortCableAttrsJSON& m) { m.length_copper = "1m"; }, 0,
       "can't convert copper_length \"1m\" to float64"},
      {"copper empty", CableType::CableTypeCopper, [](OsfpPortCableAttrsJSON&) {}, 0,
       "can't convert copper_length \"\" to float64"},
      {"copper with blank", CableType::CableTypeCopper, [](OsfpPortCableAttrsJSON& m) { m.length_copper = " 1"; }, 0,
       "can't convert copper_length \" 1\" to float64"},
      {"optical smf", CableType::CableTypeOptical, [](OsfpPortCableAttrsJSON& m) { m.length_smf = "10"; }, 10, ""},
      {"optical om3 after zero smf", CableType::CableTypeOptical,
       [](OsfpPortCableAttrsJSON& m) {
         m.length_smf = "0";
         m.length_om3 = "100";
       },
       100, ""},
      {"optical om1 before om5", CableType::CableTypeOptical,
       [](OsfpPortCableAttrsJSON& m) {
         m.length_om5 = "5";
         m.length_om1 = "1";
       },
       1, ""},
      {"optical unreadable smf skipped", CableType::CableTypeOptical,
       [](OsfpPortCableAttrsJSON& m) {
         m.length_smf = "x";
         m.length_om2 = "7";
       },
       7, ""},
      {"optical all zero", CableType::CableTypeOptical,
       [](OsfpPortCableAttrsJSON& m) {
         m.length_smf = "0";
         m.length_om5 = "0";
         m.length_om4 = "0";
         m.length_om3 = "0";
         m.length_om2 = "0";
         m.length_om1 = "0";
       },
       0, "optic length needs non-zero float"},
      {"optical none", CableType::CableTypeOptical, [](OsfpPortCableAttrsJSON&) {}, 0,
       "optic length needs non-zero float"},
      {"undefined", CableType::CableTypeUndefined, [](OsfpPortCableAttrsJSON& m) { m.length_copper = "1"; }, 0,
       "cable_type \"Undefined\" unsupported"},
  };
  for (const auto& c : cases) {
    // A fresh record for each case keeps the members that a case does not set empty; "copper
    // empty" and "optical none" rely on it.
    OsfpPortCableDataJSON record;
    c.set(record.model);
    record.model.cable_type = c.type;
    const Result<double> length = record.GetCableLength();
    // An empty error text marks a case that must give a length; in the failing cases the 0 in the
    // length column is not compared.
    if (c.error.empty()) {
      ASSERT_TRUE(length.has_value()) << c.name << ": " << length.error().message();
      // Compares within a few units in the last place, so "3e-1" need not round exactly as the
      // literal 0.3 does.
      EXPECT_DOUBLE_EQ(*length, c.length) << c.name;
    } else {
      ASSERT_FALSE(length.has_value()) << c.name;
      EXPECT_EQ(length.error().message(), c.error) << c.name;
    }
  }
}

// The last letter picks the gateway cage: L is link 1 and, as tested above, U is link 2. Without
// that letter the name is unknown, and the error quotes it.
TEST(CableDataTest, PortNames) {
  OsfpPortCableDataJSON record;
  record.pretty_name = "GwPortL";
  EXPECT_EQ(record.OsfpPortID().value(), yorngrpc::OSFP_GW_LINK_1);
  record.pretty_name = "GwPort";
  EXPECT_EQ(record.OsfpPortID().error().message(), "unknown port name GwPort");
}

// The two ends of a cable differ in name and pretty_name, which describe the cage, so those two
// must be blanked before the ends can compare equal. Unnamed gives back a copy and leaves the
// record as it was.
TEST(CableDataTest, UnnamedCopiesOfTheTwoEndsOfACable) {
  OsfpPortCableDataJSON a = ParseOne(kCopperRecord);
  OsfpPortCableDataJSON b = a;
  b.name = "other";
  b.pretty_name = "ClusterPortL2";
  EXPECT_FALSE(SameCableData(a, b));
  EXPECT_TRUE(SameCableData(a.Unnamed(), b.Unnamed()));
  EXPECT_EQ(a.Unnamed().name, "");
  EXPECT_EQ(a.Unnamed().pretty_name, "");
  // A difference inside the nested model counts as well, so the comparison is not limited to the
  // top-level members.
  b.model.transceiver_id = "0x19";
  EXPECT_FALSE(SameCableData(a.Unnamed(), b.Unnamed()));
}

}  // namespace
}  // namespace qavo::fabric
