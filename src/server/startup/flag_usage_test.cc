/*
 * Compares whole listings character by character, so order, padding and line ends are pinned along
 * with the words. One case mixes the value forms, the other looks at the quoting of a text
 * default.
 */
#include "server/startup/flag_usage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qavo {
namespace {

TEST(FlagUsageTest, ListsVisibleFlagsByNameWithAlignedHelpAndDefaults) {
  // The flags are out of name order and mix zero with other defaults; hidden-one must leave no
  // line.
  const std::vector<FlagSpec> flags = {
      {"storage", 0, FlagType::kText, std::string("qavo-server.json"), false, "File for storing server state in"},
      {"secure", 0, FlagType::kBool, false, false, "Run server in the secure mode"},
      {"hidden-one", 0, FlagType::kBool, false, true, "Not listed"},
      {"timeout", 0, FlagType::kInt, std::int64_t{200}, false, "Timeout for the agent calls"},
      {"retries", 0, FlagType::kInt32, std::int64_t{0}, false, "Retries"},
      {"interfaces", 'a', FlagType::kTextList, std::vector<std::string>{}, false, "Interfaces"},
      {"hosts", 0, FlagType::kTextList, std::vector<std::string>{"h1", "h2"}, false, "Hosts"},
      {"config", 0, FlagType::kText, std::string(), false, "Choose a configuration file"},
      {"on", 0, FlagType::kBool, true, false, "On"},
  };
  // The widest left part, "  -a, --interfaces strings", has 26 characters, and three spaces follow
  // it, so each help text starts in column 30. The empty text, the empty list, 0 and false get no
  // default note.
  EXPECT_EQ(FlagUsages(flags),
            "      --config string        Choose a configuration file\n"
            "      --hosts strings        Hosts (default [h1,h2])\n"
            "  -a, --interfaces strings   Interfaces\n"
            "      --on                   On (default true)\n"
            "      --retries int32        Retries\n"
            "      --secure               Run server in the secure mode\n"
            "      --storage string       File for storing server state in (default \"qavo-server.json\")\n"
            "      --timeout int          Timeout for the agent calls (default 200)\n");
}

TEST(FlagUsageTest, QuotesATextDefaultAsTheSystemQuotesTexts) {
  const std::vector<FlagSpec> flags = {{"dir", 0, FlagType::kText, std::string("a \"b\"\\c"), false, "Dir"}};
  // In the printed text each inner quote and the backslash gain one backslash in front.
  EXPECT_EQ(FlagUsages(flags), "      --dir string   Dir (default \"a \\\"b\\\"\\\\c\")\n");
}

}  // namespace
}  // namespace qavo
