/*
 * Tests Settings through its public methods, together with the real configuration file readers and
 * process environment. Most tests declare options on a fresh Settings, write a small file into a
 * temporary folder, load it and compare the typed values, the winning layer or the exact error
 * message. The tables of cases run each row on its own Settings, so no layer leaks from one row to
 * the next. Environment variables belong to the whole process, so they are held by scoped
 * TestEnvVar objects.
 */
#include "app/settings.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/config_file.h"
#include "testing/process/env_var_testing.h"
#include "testing/process/file_testing.h"
#include "testing/process/temp_folder_testing.h"

namespace qavo {
namespace {

using test::TestEnvVar;
using TextList = std::vector<std::string>;

// Gives each test its own temporary folder, as GoogleTest makes a new fixture object for every
// test.
class SettingsTest : public ::testing::Test {
 protected:
  // Returns the full path, which the tests pass to LoadConfigFile and expect again at the start of
  // its error messages.
  std::string Write(std::string_view name, std::string_view content) {
    const std::string path = folder_ / name;
    test::WriteFile(path, content);
    return path;
  }

  // The option's value read as its own type.
  static Result<SettingValue> Get(const Settings& settings, std::string_view name, SettingType type) {
    switch (type) {
      case SettingType::kText:
        return settings.GetText(name);
      case SettingType::kBool:
        return settings.GetBool(name);
      case SettingType::kInteger:
        return settings.GetInteger<std::int64_t>(name);
      case SettingType::kTextList:
        return settings.GetTextList(name);
    }
    return Fail(Error("unknown type"));
  }

  const test::TempFolder folder_;
  // Must stay below `folder_`: members are initialized in the order of their declaration, and this
  // one reads the folder's path.
  const std::string dir_ = folder_.path().string();
};

// Adds the layers from the lowest to the highest and checks after each step that the newest one
// wins. Lower layers stay in place, so the last check has all four present at once.
TEST_F(SettingsTest, EachLayerWinsOverTheOnesBelow) {
  struct Case {
    const char* name;
    SettingValue default_value;
    std::string_view file_value;  // as HCL
    SettingValue from_file;
    std::string env_text;
    SettingValue from_env;
    SettingValue from_command_line;
  };
  // Neighbouring layers hold different values in every row. A boolean has only two, so its row
  // alternates: false, true, false, true.
  const Case cases[] = {
      {"text", std::string("default"), R"("file")", std::string("file"), "env", std::string("env"), std::string("cli")},
      {"bool", false, "true", true, "False", false, true},
      {"integer", std::int64_t{1}, "2", std::int64_t{2}, "-3", std::int64_t{-3}, std::int64_t{4}},
      {"text-list", TextList{"d"}, R"(["f1", "f2"])", TextList{"f1", "f2"}, "e1, e2", TextList{"e1", "e2"},
       TextList{"c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SettingType type = TypeOf(c.default_value);
    Settings settings("QAVO_TEST");
    ASSERT_TRUE(settings.Declare("the-option", c.default_value).has_value());
    const std::string env_name = settings.EnvName("the-option");
    ASSERT_EQ(env_name, "QAVO_TEST_THE_OPTION");
    // The checks of the default and the file need the variable to be absent, even where the
    // environment that runs the tests defines it.
    TestEnvVar env(env_name, std::nullopt);
    // The layer is checked beside the value because the value alone can be ambiguous: in the
    // boolean row the default and the environment both give false.
    const auto expect = [&](const SettingValue& value, SettingLayer layer) {
      EXPECT_EQ(Get(settings, "the-option", type), value);
      EXPECT_EQ(settings.LayerOf("the-option"), layer);
    };

    expect(c.default_value, SettingLayer::kDefault);
    ASSERT_TRUE(settings.LoadConfigFile(Write("c.hcl", "the-option = " + std::string(c.file_value))).has_value());
    expect(c.from_file, SettingLayer::kConfigFile);
    {
      // An empty variable counts as unset, so the file must still win. The block ends this
      // object's life before the next one takes over the same variable.
      TestEnvVar empty(env_name, "");
      expect(c.from_file, SettingLayer::kConfigFile);
    }
    // Lives to the end of the loop body, so the command line below has to win over a variable that
    // is still set.
    TestEnvVar set(env_name, c.env_text);
    expect(c.from_env, SettingLayer::kEnvironment);
    ASSERT_TRUE(settings.SetFromCommandLine("the-option", c.from_command_line).has_value());
    expect(c.from_command_line, SettingLayer::kCommandLine);
  }
}

// Loads the same four settings from each supported file suffix and expects equal results, whether
// the format has types of its own or holds only texts.
TEST_F(SettingsTest, EveryFormatGivesTheSameTypedValues) {
  struct Case {
    std::string_view name;
    std::string_view content;
  };
  // Some rows vary the spelling on purpose. The quoted "30" in c.yml and the +30 in c.prop are
  // read as integers from texts. The 1 for `secure` in c.props passes only as a text, since an
  // integer is no boolean. The lists "eth0, eth1" and "eth0 ,eth1" need the trimming in
  // SplitTextList.
  const Case cases[] = {
      {"c.hcl", "api-user-id = \"admin\"\nsecure = true\ntimeout = 30\nlisten-interfaces = [\"eth0\", \"eth1\"]\n"},
      {"c.json", R"({"api-user-id": "admin", "secure": true, "timeout": 30, "listen-interfaces": ["eth0", "eth1"]})"},
      {"c.yaml", "api-user-id: admin\nsecure: true\ntimeout: 30\nlisten-interfaces: [eth0, eth1]\n"},
      {"c.yml", "api-user-id: admin\nsecure: True\ntimeout: \"30\"\nlisten-interfaces:\n  - eth0\n  - eth1\n"},
      {"c.toml", "api-user-id = \"admin\"\nsecure = true\ntimeout = 30\nlisten-interfaces = [\"eth0\", \"eth1\"]\n"},
      {"c.properties", "api-user-id = admin\nsecure = true\ntimeout = 30\nlisten-interfaces = eth0,eth1\n"},
      {"c.props", "api-user-id: admin\nsecure: 1\ntimeout: 30\nlisten-interfaces: eth0, eth1\n"},
      {"c.prop", "api-user-id admin\nsecure t\ntimeout +30\nlisten-interfaces eth0 ,eth1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings settings("QAVO_TEST");
    ASSERT_TRUE(settings.Declare("api-user-id", std::string()).has_value());
    ASSERT_TRUE(settings.Declare("secure", false).has_value());
    // The default differs from the 30 in the files, so a key that was silently skipped would fail
    // the check.
    ASSERT_TRUE(settings.Declare("timeout", std::int64_t{1600}).has_value());
    ASSERT_TRUE(settings.Declare("listen-interfaces", TextList{}).has_value());
    const Result<void> loaded = settings.LoadConfigFile(Write(c.name, c.content));
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
    EXPECT_EQ(settings.GetText("api-user-id"), "admin");
    EXPECT_EQ(settings.GetBool("secure"), true);
    EXPECT_EQ(settings.GetInteger<int>("timeout"), 30);
    EXPECT_EQ(settings.GetTextList("listen-interfaces"), (TextList{"eth0", "eth1"}));
  }
}

// Covers the conversions between the type a JSON value has and the type the option was declared
// with, both those allowed and those refused.
TEST_F(SettingsTest, FileValuesOfOtherTypes) {
  struct Case {
    std::string_view content;  // JSON
    SettingValue default_value;
    Result<SettingValue> expected;
  };
  // The integer rows probe both conditions of IntegerFromNumber: 200.0 has no fraction and becomes
  // 200, 2.5 has one, and 1e30 is whole but beyond 2^63. The text of twenty nines is digits only,
  // so it must be reported as out of range and not as invalid.
  const Case cases[] = {
      {R"({"o": 8090})", std::string(), std::string("8090")},
      {R"({"o": 2.5})", std::string(), std::string("2.5")},
      {R"({"o": false})", std::string(), std::string("false")},
      {R"({"o": 200.0})", std::int64_t{0}, std::int64_t{200}},
      {R"({"o": [1, true, "x"]})", TextList{}, TextList{"1", "true", "x"}},
      {R"({"o": "a,b"})", TextList{}, TextList{"a", "b"}},
      // An empty text is an empty list, not a list of one empty text.
      {R"({"o": ""})", TextList{"d"}, TextList{}},
      {R"({"o": " "})", TextList{"d"}, TextList{}},
      {R"({"o": 2.5})", std::int64_t{0}, Fail(Error("expected an integer, found 2.5"))},
      {R"({"o": 1e30})", std::int64_t{0}, Fail(Error("expected an integer, found 1e+30"))},
      {R"({"o": true})", std::int64_t{0}, Fail(Error("expected an integer, found true"))},
      {R"({"o": 1})", false, Fail(Error("expected a boolean, found 1"))},
      {R"({"o": "yes"})", false, Fail(Error("invalid boolean \"yes\""))},
      {R"({"o": "abc"})", std::int64_t{0}, Fail(Error("invalid integer \"abc\""))},
      {R"({"o": "99999999999999999999"})", std::int64_t{0},
       Fail(Error("integer \"99999999999999999999\" is out of range"))},
      {R"({"o": {"k": 1}})", std::string(), Fail(Error("expected a text, found an object"))},
      {R"({"o": ["x"]})", std::string(), Fail(Error("expected a text, found a list"))},
      {R"({"o": [["x"]]})", TextList{}, Fail(Error("expected a list of texts, found a list holding a list"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    Settings settings("QAVO_TEST");
    ASSERT_TRUE(settings.Declare("o", c.default_value).has_value());
    const std::string path = Write("c.json", c.content);
    const Result<void> loaded = settings.LoadConfigFile(path);
    // A row that expects an error holds only the inner message; LoadConfigFile puts the path and
    // the key in front of it.
    if (!c.expected) {
      ASSERT_FALSE(loaded.has_value());
      EXPECT_EQ(loaded.error().message(), path + ": key \"o\": " + c.expected.error().message());
      continue;
    }
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
    EXPECT_EQ(Get(settings, "o", TypeOf(c.default_value)), *c.expected);
  }
}

// Tries three kinds of failure after one good load: a value of the wrong type, a syntax error and
// a missing file. After each, config_file() must name the failed file while the values checked are
// still those of good.hcl.
TEST_F(SettingsTest, FailedFileChangesNothingButNamesItself) {
  Settings settings("QAVO_TEST");
  ASSERT_TRUE(settings.Declare("a", std::int64_t{0}).has_value());
  ASSERT_TRUE(settings.Declare("b", std::int64_t{0}).has_value());
  const std::string good = Write("good.hcl", "a = 1\nb = 2\n");
  ASSERT_TRUE(settings.LoadConfigFile(good).has_value());
  EXPECT_EQ(settings.config_file(), good);

  // `a` is valid here and sorts before `b`, so its 5 has already been converted when `b` fails.
  // Reading 1 afterwards shows that nothing was applied in part.
  const std::string bad_value = Write("bad.hcl", "a = 5\nb = \"x\"\n");
  const Result<void> loaded = settings.LoadConfigFile(bad_value);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().message(), bad_value + ": key \"b\": invalid integer \"x\"");
  EXPECT_EQ(settings.config_file(), bad_value);
  EXPECT_EQ(settings.GetInteger<int>("a"), 1);
  EXPECT_EQ(settings.GetInteger<int>("b"), 2);

  const std::string bad_syntax = Write("bad.toml", "a = \n");
  ASSERT_FALSE(settings.LoadConfigFile(bad_syntax).has_value());
  EXPECT_EQ(settings.config_file(), bad_syntax);
  EXPECT_EQ(settings.GetInteger<int>("a"), 1);

  // Built by hand, not with Write, because the file must not exist.
  const std::string missing = dir_ + "/missing.json";
  const Result<void> not_found = settings.LoadConfigFile(missing);
  ASSERT_FALSE(not_found.has_value());
  // LoadConfigFile passes read errors on as they are, so callers can tell a missing file from a
  // broken one.
  EXPECT_TRUE(Is(not_found.error(), kConfigFileNotFound));
  EXPECT_EQ(settings.config_file(), missing);
  EXPECT_EQ(settings.GetInteger<int>("b"), 2);
}

// Loading replaces and does not merge: two.json lacks `b`, so `b` falls back to its default 0 and
// does not keep the 2 from one.hcl.
TEST_F(SettingsTest, NewFileReplacesTheSettingsOfTheOldOne) {
  Settings settings("QAVO_TEST");
  ASSERT_TRUE(settings.Declare("a", std::int64_t{0}).has_value());
  ASSERT_TRUE(settings.Declare("b", std::int64_t{0}).has_value());
  // The undeclared key must not make the load fail.
  ASSERT_TRUE(settings.LoadConfigFile(Write("one.hcl", "a = 1\nb = 2\nunknown = \"ignored\"\n")).has_value());
  ASSERT_TRUE(settings.LoadConfigFile(Write("two.json", R"({"a": 3})")).has_value());
  EXPECT_EQ(settings.GetInteger<int>("a"), 3);
  EXPECT_EQ(settings.GetInteger<int>("b"), 0);
  EXPECT_EQ(settings.LayerOf("b"), SettingLayer::kDefault);
}

// Checks how option names map to variable names, and that a text of the wrong form is reported
// with the name of its variable.
TEST_F(SettingsTest, EnvironmentNamesAndTexts) {
  Settings settings("QAVO_SERVER");
  EXPECT_EQ(settings.EnvName("listen-user"), "QAVO_SERVER_LISTEN_USER");
  EXPECT_EQ(settings.EnvName("max-partitionop-retries"), "QAVO_SERVER_MAX_PARTITIONOP_RETRIES");
  // With an empty prefix there is no leading underscore either.
  EXPECT_EQ(Settings("").EnvName("api-host"), "API_HOST");

  ASSERT_TRUE(settings.Declare("timeout", std::int64_t{200}).has_value());
  ASSERT_TRUE(settings.Declare("secure", false).has_value());
  // Named objects, so that both variables stay set for the reads below. Neither text parses as the
  // type of its option.
  TestEnvVar timeout("QAVO_SERVER_TIMEOUT", "abc");
  TestEnvVar secure("QAVO_SERVER_SECURE", "yes");
  // The error comes from the read, as the environment is not consulted when the option is
  // declared.
  EXPECT_EQ(settings.GetInteger<int>("timeout").error().message(),
            "environment variable QAVO_SERVER_TIMEOUT: invalid integer \"abc\"");
  EXPECT_EQ(settings.GetBool("secure").error().message(),
            "environment variable QAVO_SERVER_SECURE: invalid boolean \"yes\"");
  // A value on the command line hides the broken variable.
  ASSERT_TRUE(settings.SetFromCommandLine("timeout", std::int64_t{5}).has_value());
  EXPECT_EQ(settings.GetInteger<int>("timeout"), 5);
}

// Calls that break the rules of use return errors and do not throw or abort. The full messages are
// compared, so a change of wording in Settings has to be made here too.
TEST_F(SettingsTest, MisuseIsAnError) {
  Settings settings("QAVO_TEST");
  ASSERT_TRUE(settings.Declare("port", std::int64_t{8090}).has_value());
  EXPECT_EQ(settings.Declare("port", std::int64_t{1}).error().message(), "setting \"port\" is declared twice");
  EXPECT_EQ(settings.GetText("nope").error().message(), "setting \"nope\" is not declared");
  EXPECT_EQ(settings.LayerOf("nope").error().message(), "setting \"nope\" is not declared");
  // Reading with the wrong type says "is", while setting with the wrong type, below, says "takes".
  EXPECT_EQ(settings.GetText("port").error().message(), "setting \"port\" is an integer, not a text");
  EXPECT_EQ(settings.SetFromCommandLine("port", std::string("x")).error().message(),
            "setting \"port\" takes an integer, not a text");
  EXPECT_EQ(settings.SetFromCommandLine("nope", true).error().message(), "setting \"nope\" is not declared");
}

// The stored value is an int64, and the range is checked against the type asked for on each read,
// so one option can succeed for one type and fail for another.
TEST_F(SettingsTest, IntegerMustFitTheAskedType) {
  Settings settings("QAVO_TEST");
  ASSERT_TRUE(settings.Declare("retries", std::int64_t{-1}).has_value());
  EXPECT_EQ(settings.GetInteger<std::int32_t>("retries"), -1);
  // A plain cast would turn -1 into 4294967295; the check compares the values themselves and
  // refuses it.
  EXPECT_EQ(settings.GetInteger<std::uint32_t>("retries").error().message(),
            "value -1 of setting \"retries\" is out of range");
  // 2^40 is 1099511627776, far above the int32 limit of 2147483647, yet it fits an int64.
  ASSERT_TRUE(settings.SetFromCommandLine("retries", std::int64_t{1} << 40).has_value());
  EXPECT_EQ(settings.GetInteger<std::int64_t>("retries"), std::int64_t{1} << 40);
  EXPECT_FALSE(settings.GetInteger<std::int32_t>("retries").has_value());
}

}  // namespace
}  // namespace qavo
