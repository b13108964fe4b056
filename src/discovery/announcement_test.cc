/*
 * Checks ParseAnnouncement against a table of payloads, each paired with the port or the refusal
 * it must give. The rows cover letter case, missing members, malformed numbers, the limits of the
 * port range and input that is not a JSON object.
 */
#include "discovery/announcement.h"

#include <gtest/gtest.h>

namespace qavo::discovery {
namespace {

TEST(ParseAnnouncementTest, ReadsThePortInAJsonStringAndRefusesEverythingElse) {
  struct Case {
    std::string_view payload;
    std::optional<std::uint16_t> port;
  };
  // A result of 0 and a refusal are different outcomes here: an object without the member gives 0,
  // while a member with a bad value gives nothing.
  const Case kCases[] = {
      {R"({"ListeningPort":"50051"})", 50051},
      {R"({"listeningport":"7"})", 7},
      {R"({"LISTENINGPORT":"65535"})", 65535},
      {R"({"Other":"1","ListeningPort":"2"})", 2},
      {R"({"ListeningPort":"-0"})", 0},
      {R"({})", 0},  // no member: port 0
      {R"({"Port":"1"})", 0},
      {R"({"ListeningPort":50051})", std::nullopt},  // a bare number
      {R"({"ListeningPort":"port"})", std::nullopt},
      {R"({"ListeningPort":"5.5"})", std::nullopt},
      {R"({"ListeningPort":"+5"})", std::nullopt},
      {R"({"ListeningPort":" 5"})", std::nullopt},
      {R"({"ListeningPort":""})", std::nullopt},
      {R"({"ListeningPort":null})", std::nullopt},
      {R"({"ListeningPort":"65536"})", std::nullopt},  // not a port
      {R"({"ListeningPort":"-1"})", std::nullopt},
      // With a space after the colon the announcement takes 26 bytes; the
      // first 25 lack the closing brace.
      {std::string_view(R"({"ListeningPort": "50051"})").substr(0, kAnnouncementBytes), std::nullopt},
      {R"(["ListeningPort","1"])", std::nullopt},
      {R"("ListeningPort")", std::nullopt},
      {"null", std::nullopt},
      {"", std::nullopt},
      {"\xff\xfe", std::nullopt},
  };
  // The payload is printed on a mismatch, since all rows share this one line.
  for (const Case& c : kCases) EXPECT_EQ(ParseAnnouncement(c.payload), c.port) << c.payload;
}

}  // namespace
}  // namespace qavo::discovery
