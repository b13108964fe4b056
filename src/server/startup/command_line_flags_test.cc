/*
 * Checks the command line grammar through ParseFlags alone, against one small flag set that has
 * every flag type. Tables of argument lists cover the accepted forms with their exact values, and
 * the refused ones with their exact messages. A separate test tells a request for help apart from
 * those failures by the kind of its error.
 */
#include "server/startup/command_line_flags.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qavo {
namespace {

using Texts = std::vector<std::string>;

// Static, so the flags are built once and the returned reference stays valid across tests. The
// defaults here don't show up in results: parsing returns only the flags given, so an empty
// command line yields an empty list.
const std::vector<FlagSpec>& Flags() {
  static const std::vector<FlagSpec> flags = {
      {"listen", 0, FlagType::kText, std::string(":8090"), false, ""},
      {"secure", 0, FlagType::kBool, false, false, ""},
      {"timeout", 0, FlagType::kInt, std::int64_t{200}, false, ""},
      {"retries", 0, FlagType::kInt32, std::int64_t{-1}, true, ""},
      {"interfaces", 'a', FlagType::kTextList, Texts{}, false, ""},
      {"verbose", 'v', FlagType::kBool, false, false, ""},
  };
  return flags;
}

Result<std::vector<FlagValue>> Parse(const Texts& args) { return ParseFlags(Flags(), args); }

// Whole lists are compared, so the order and number of entries count as well as the values. "-5"
// after "--timeout" shows that a value may begin with a dash, and the three uses of the list flag
// must end as one entry with four items, the space before "eth3" dropped.
TEST(CommandLineFlagsTest, ReadsEveryFormOfAFlag) {
  const struct Case {
    Texts args;
    std::vector<FlagValue> values;
  } cases[] = {
      {{}, {}},
      {{"--listen", ":9000"}, {{"listen", std::string(":9000")}}},
      {{"--listen=:9000"}, {{"listen", std::string(":9000")}}},
      {{"--listen="}, {{"listen", std::string()}}},
      {{"--listen", "--secure"}, {{"listen", std::string("--secure")}}},  // a text flag takes the next word
      {{"--secure"}, {{"secure", true}}},
      {{"--secure=false"}, {{"secure", false}}},
      {{"--secure=F", "--secure"}, {{"secure", true}}},  // given twice: the last wins
      {{"--timeout", "-5", "--retries=7"}, {{"timeout", std::int64_t{-5}}, {"retries", std::int64_t{7}}}},
      {{"-a", "eth0,eth1"}, {{"interfaces", Texts{"eth0", "eth1"}}}},
      {{"-aeth0", "-a=eth1", "--interfaces", "eth2, eth3"}, {{"interfaces", Texts{"eth0", "eth1", "eth2", "eth3"}}}},
      {{"-va", "eth0"}, {{"verbose", true}, {"interfaces", Texts{"eth0"}}}},
      {{"--secure", "--"}, {{"secure", true}}},
  };
  for (const Case& c : cases) {
    const auto parsed = Parse(c.args);
    // An ASSERT, because the next line dereferences the result; it ends the test at the first case
    // that fails to parse.
    ASSERT_TRUE(parsed) << testing::PrintToString(c.args) << ": " << parsed.error().message();
    EXPECT_EQ(*parsed, c.values) << testing::PrintToString(c.args);
  }
}

// The two range cases fail at different steps: 99999999999999999999 does not fit 64 bits, while
// 2147483648 does but is one above the 32-bit maximum that "--retries" allows. The last two cases
// show how the flag is titled without and with a short form.
TEST(CommandLineFlagsTest, RefusesWhatIsNotAFlagOfTheSet) {
  const struct Case {
    Texts args;
    std::string message;
  } cases[] = {
      {{"--lsiten", ":9000"}, "unknown flag: --lsiten"},
      {{"--lsiten=:9000"}, "unknown flag: --lsiten"},
      {{"-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"-vx"}, "unknown shorthand flag: 'x' in -vx"},
      {{"--listen"}, "flag needs an argument: --listen"},
      {{"-a"}, "flag needs an argument: 'a' in -a"},
      {{"---listen"}, "bad flag syntax: ---listen"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"init"}, "unexpected argument \"init\""},
      {{"-"}, "unexpected argument \"-\""},
      {{"--", "--secure"}, "unexpected argument \"--secure\""},
      {{"--timeout", "abc"}, "invalid argument \"abc\" for \"--timeout\" flag: invalid integer \"abc\""},
      {{"--timeout=99999999999999999999"},
       "invalid argument \"99999999999999999999\" for \"--timeout\" flag: integer \"99999999999999999999\" is out of "
       "range"},
      {{"--retries", "2147483648"},
       "invalid argument \"2147483648\" for \"--retries\" flag: integer \"2147483648\" is out of range"},
      {{"--secure=maybe"}, "invalid argument \"maybe\" for \"--secure\" flag: invalid boolean \"maybe\""},
      {{"-v=maybe"}, "invalid argument \"maybe\" for \"-v, --verbose\" flag: invalid boolean \"maybe\""},
  };
  for (const Case& c : cases) {
    const auto parsed = Parse(c.args);
    ASSERT_FALSE(parsed) << testing::PrintToString(c.args);
    EXPECT_EQ(parsed.error().message(), c.message);
    // A mistake on the command line must not look like a request for help, which callers tell
    // apart by kind.
    EXPECT_FALSE(Is(parsed.error(), kHelpRequested));
  }
}

TEST(CommandLineFlagsTest, HelpIsAskedForWithItsOwnKind) {
  // In the third list "-h" ends the parse before the unknown "--lsiten" is reached; in "-vh" help
  // is found after another letter has been handled.
  for (const Texts& args : {Texts{"-h"}, Texts{"--help"}, Texts{"--secure", "-h", "--lsiten"}, Texts{"-vh"}}) {
    const auto parsed = Parse(args);
    ASSERT_FALSE(parsed) << testing::PrintToString(args);
    EXPECT_TRUE(Is(parsed.error(), kHelpRequested)) << parsed.error().message();
  }
}

}  // namespace
}  // namespace qavo
