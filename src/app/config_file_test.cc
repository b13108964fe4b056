/*
 * Checks the way from a file name to settings in three layers: the extension picks a format, the
 * format's reader turns text into entries or a positioned error, and ReadConfigEntries joins both
 * with the disk. The first two layers run from tables of literal texts, without files. The fixture
 * tests write real files into a temporary folder and look at the error kinds as well as the
 * messages, because the search for a configuration file decides by kind.
 */
#include "app/config_file.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "app/config_readers.h"
#include "testing/process/file_testing.h"
#include "testing/process/temp_folder_testing.h"

namespace qavo {
namespace {

// The match is case-sensitive, so "x.JSON" has no format. A dot counts only in the last path
// component, which rules out "dir.json/x", and a bare "hcl" without a dot is a name, not an
// extension.
TEST(ConfigFormatTest, FormatFollowsTheExtension) {
  struct Case {
    std::string_view path;
    std::optional<ConfigFormat> format;
  };
  const Case cases[] = {
      {"a.hcl", ConfigFormat::kHcl},
      {"./.qavo-cli.json", ConfigFormat::kJson},
      {"/etc/qavo/x.yaml", ConfigFormat::kYaml},
      {"x.yml", ConfigFormat::kYaml},
      {"x.toml", ConfigFormat::kToml},
      {"x.properties", ConfigFormat::kProperties},
      {"x.props", ConfigFormat::kProperties},
      {"x.prop", ConfigFormat::kProperties},
      {"x.JSON", std::nullopt},
      {"x.ini", std::nullopt},
      {"dir.json/x", std::nullopt},
      {"hcl", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ConfigFormatOfPath(c.path), c.format);
  }
}

// The same setting comes out differently by format: `true` is a boolean in JSON and TOML but the
// text "true" in YAML. A JSON or YAML null at the top level leaves no entry, while a null inside a
// JSON list stays as a shape. The JSON number 18446744073709551615 is above the int64 maximum of
// 9223372036854775807, so it becomes a double.
TEST(ConfigReadersTest, EachFormatGivesItsShapes) {
  struct Case {
    ConfigFormat format;
    std::string_view text;
    ConfigEntries expected;
  };
  const Case cases[] = {
      {ConfigFormat::kJson,
       R"({"t": "x", "b": true, "i": 200, "n": -2, "f": 2.5, "l": [1, "y", false, [2], {}, null],
           "o": {"k": 1}, "none": null, "big": 18446744073709551615})",
       {{"t", std::string("x")},
        {"b", true},
        {"i", std::int64_t{200}},
        {"n", std::int64_t{-2}},
        {"f", 2.5},
        {"l", ConfigList{std::int64_t{1}, std::string("y"), false, ConfigShape{"a list"}, ConfigShape{"an object"},
                         ConfigShape{"null"}}},
        {"o", ConfigShape{"an object"}},
        {"big", 18446744073709551615.0}}},
      {ConfigFormat::kYaml,
       "t: x\nb: true\ni: 200\nl: [1, two, [3]]\nm: {k: 1}\nnone:\nq: \"007\"\nanchor: &a [x]\nalias: *a\n",
       {{"t", std::string("x")},
        {"b", std::string("true")},
        {"i", std::string("200")},
        {"l", ConfigList{std::string("1"), std::string("two"), ConfigShape{"a list"}}},
        {"m", ConfigShape{"a mapping"}},
        {"q", std::string("007")},
        {"anchor", ConfigList{std::string("x")}},
        {"alias", ConfigList{std::string("x")}}}},
      {ConfigFormat::kYaml, "", {}},
      {ConfigFormat::kToml,
       "t = \"x\"\nb = true\ni = 200\nf = 2.5\nl = [1, \"y\", [2]]\nwhen = 1979-05-27\n[table]\nk = 1\n",
       {{"t", std::string("x")},
        {"b", true},
        {"i", std::int64_t{200}},
        {"f", 2.5},
        {"l", ConfigList{std::int64_t{1}, std::string("y"), ConfigShape{"an array"}}},
        {"when", ConfigShape{"a date or time"}},
        {"table", ConfigShape{"a table"}}}},
      {ConfigFormat::kToml, "", {}},
      {ConfigFormat::kProperties, "timeout = 200\n", {{"timeout", std::string("200")}}},
      {ConfigFormat::kHcl, "timeout = 200\n", {{"timeout", std::int64_t{200}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ConfigParse parsed = ParseConfigText(c.format, c.text);
    // The assertion has to come before the dereference below, which needs a parsed value. It also
    // ends the test, so later cases do not run after a failure.
    ASSERT_TRUE(parsed.has_value()) << parsed.error().line << ":" << parsed.error().column << " "
                                    << parsed.error().reason;
    // Variants are equal only when they hold the same alternative, so the integer 200 and the text
    // "200" would not match.
    EXPECT_EQ(*parsed, c.expected);
  }
}

TEST(ConfigReadersTest, SyntaxErrorsGiveTheirPosition) {
  struct Case {
    ConfigFormat format;
    std::string_view text;
    int line;
    int column;
  };
  const Case cases[] = {
      {ConfigFormat::kJson, R"({"a": })", 1, 7},
      {ConfigFormat::kJson, "{\"a\": 1,\n \"b\": x}", 2, 7},
      {ConfigFormat::kJson, "", 1, 1},
      {ConfigFormat::kJson, "[1]", 1, 1},
      {ConfigFormat::kJson, "{\"a\": \"\xff\"}", 1, 8},
      {ConfigFormat::kYaml, "a: 1\nb: [1, 2\n", 3, 1},
      {ConfigFormat::kYaml, "- a\n- b\n", 1, 1},
      {ConfigFormat::kYaml, "a: 1\n? [k]\n: v\n", 2, 3},
      {ConfigFormat::kToml, "a = 1\na = 2\n", 2, 5},
      {ConfigFormat::kToml, "a = \n", 1, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ConfigParse parsed = ParseConfigText(c.format, c.text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_FALSE(parsed.error().reason.empty());
    EXPECT_EQ(parsed.error().line, c.line) << parsed.error().reason;
    EXPECT_EQ(parsed.error().column, c.column) << parsed.error().reason;
  }
}

// toml++ recurses once per key part: such keys must fail before they reach it.
TEST(ConfigReadersTest, TomlKeysThatMayNestTooDeeplyAreRefused) {
  // In "a.a.a" the nth dot stands in column 2n. The limit is 1024 dots, so the error points at dot
  // 1025, in column 2050, which is 2 + 2 * 1024.
  std::string deep_key = "a";
  for (int i = 0; i < 50000; ++i) deep_key += ".a";
  const ConfigParse deep = ReadTomlConfig(deep_key + " = 1\n");
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().line, 1);
  EXPECT_EQ(deep.error().column, 2 + 2 * 1024);
  EXPECT_EQ(deep.error().reason, "keys may nest too deeply: more than 1024 dots outside strings and comments");

  // Each run of 5000 dots is beyond the limit by itself, so counting the dots of just one string
  // or comment would fail the parse. In `d`, an escaped quote followed by two plain quotes does
  // not close the string, and the dots after it must still count as quoted.
  const std::string dots(5000, '.');
  const ConfigParse quoted = ReadTomlConfig("a.b = \"" + dots + "\" # " + dots + "\nc = '" + dots + "'\nd = \"\"\"\n" +
                                            dots + "\\\"\"\"\n" + dots + "\"\"\"\ne = '''" + dots + "'''\n");
  ASSERT_TRUE(quoted.has_value()) << quoted.error().reason;
  // The dotted key `a.b` makes `a` a table, of which only the shape is kept.
  EXPECT_EQ(quoted->at("a"), ConfigValue(ConfigShape{"a table"}));
  EXPECT_EQ(quoted->at("c"), ConfigValue(dots));
}

class ConfigFileTest : public ::testing::Test {
 protected:
  // Returns the full path, which error messages repeat, so tests can build the expected text from
  // it.
  std::string Write(std::string_view name, std::string_view content) {
    const std::string path = folder_ / name;
    test::WriteFile(path, content);
    return path;
  }

  // Must stay declared before dir_, which is initialised from it.
  const test::TempFolder folder_;
  const std::string dir_ = folder_.path().string();
};

TEST_F(ConfigFileTest, ReadsTheFileInTheFormatOfItsExtension) {
  const Result<ConfigEntries> entries = ReadConfigEntries(Write("c.yml", "secure: true\n"));
  ASSERT_TRUE(entries.has_value()) << entries.error().message();
  EXPECT_EQ(*entries, (ConfigEntries{{"secure", std::string("true")}}));
}

TEST_F(ConfigFileTest, SyntaxErrorNamesTheFileAndPosition) {
  // On the second line, `b = @`, the @ is the fifth character, hence ":2:5".
  const std::string path = Write("c.hcl", "a = 1\nb = @\n");
  const Result<ConfigEntries> entries = ReadConfigEntries(path);
  ASSERT_FALSE(entries.has_value());
  EXPECT_EQ(entries.error().message(), path + R"(:2:5: expected a value, found "@")");

  // The text is well-formed JSON, so this error comes from the rule that the top level must be an
  // object.
  const std::string top_level = Write("c.json", "[]");
  EXPECT_EQ(ReadConfigEntries(top_level).error().message(), top_level + ":1:1: the top level is not an object");
}

TEST_F(ConfigFileTest, FailuresThatASearchTellsApart) {
  const Result<ConfigEntries> missing = ReadConfigEntries(dir_ + "/missing.hcl");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(Is(missing.error(), kConfigFileNotFound));
  EXPECT_EQ(missing.error().message(), "open " + dir_ + "/missing.hcl: No such file or directory");

  // Here a regular file stands where a directory is needed. The system reports that differently
  // from a missing name, yet it must count as not found so that a search moves on.
  const std::string file = Write("file", "");
  const Result<ConfigEntries> under_a_file = ReadConfigEntries(file + "/x.hcl");
  ASSERT_FALSE(under_a_file.has_value());
  EXPECT_TRUE(Is(under_a_file.error(), kConfigFileNotFound));

  // The name has a supported extension, so the failure comes from reading. It must not look like a
  // missing file, or a search would pass over it silently.
  std::filesystem::create_directory(dir_ + "/dir.toml");
  const Result<ConfigEntries> directory = ReadConfigEntries(dir_ + "/dir.toml");
  ASSERT_FALSE(directory.has_value());
  EXPECT_FALSE(Is(directory.error(), kConfigFileNotFound));
  EXPECT_EQ(directory.error().message(), "read " + dir_ + "/dir.toml: is a directory");

  // This file does not exist either, so getting the extension error shows that the extension is
  // checked before the file is opened.
  const Result<ConfigEntries> unsupported = ReadConfigEntries(dir_ + "/missing.ini");
  ASSERT_FALSE(unsupported.has_value());
  EXPECT_FALSE(Is(unsupported.error(), kConfigFileNotFound));
  EXPECT_EQ(unsupported.error().message(), dir_ + "/missing.ini: unsupported configuration file type \"ini\"");
}

// A plain open of a FIFO for reading waits until some process opens it for writing. None does
// here, so a regression would show as a hanging test.
TEST_F(ConfigFileTest, FifoIsRefusedWithoutWaitingForAWriter) {
  const std::string path = dir_ + "/fifo.json";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  const Result<ConfigEntries> entries = ReadConfigEntries(path);
  ASSERT_FALSE(entries.has_value());
  EXPECT_EQ(entries.error().message(), "read " + path + ": not a regular file");
}

}  // namespace
}  // namespace qavo
