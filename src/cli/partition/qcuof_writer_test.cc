// The QCUoF configuration files on disk: names per KXD count, content,
// modes, which files a removal deletes, and the folder's errors.
#include "cli/partition/qcuof_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "qavouser.pb.h"
#include "testing/process/file_testing.h"
#include "testing/process/temp_folder_testing.h"

namespace qavo::cli {
namespace {

// A configuration of `kxds` entries, entry i holding one device of id i.
yorngrpc::PartitionConfig Configuration(int kxds) {
  yorngrpc::PartitionConfig config;
  config.set_qculink_routing_type(yorngrpc::QRT_SWNC);
  config.set_num_qculink_segments(2);
  for (int i = 0; i < kxds; ++i) {
    yorngrpc::QcuofDevice& device = *config.add_kxd_configs()->add_devices();
    device.set_ip("10.0.0." + std::to_string(i));
    device.set_device_id(static_cast<std::uint32_t>(i));
  }
  return config;
}

// Gives each test a temporary folder and a fixed umask. The umask is cleared from the modes
// requested at creation, so the mode checks need a known one: 022 leaves 0755 and 0644 unchanged.
// It belongs to the whole process, hence the destructor puts the earlier value back.
class QcuofWriterTest : public testing::Test {
 protected:
  QcuofWriterTest() : umask_(::umask(022)) {}
  ~QcuofWriterTest() override { ::umask(umask_); }

  // A level below the temporary folder, so that the first Writer() call has to create it.
  std::string Folder() const { return folder_ / "qcuof"; }

  QcuofWriter Writer() const {
    Result<QcuofWriter> writer = NewQcuofWriter(Folder());
    // A fatal ASSERT cannot be used in a function that returns a value, so a failure is only
    // recorded here.
    EXPECT_TRUE(writer) << writer.error().message();
    return *writer;
  }

  test::TempFolder folder_;
  mode_t umask_;
};

TEST_F(QcuofWriterTest, OneFilePerKxdNamedAfterThePartition) {
  const QcuofWriter writer = Writer();
  EXPECT_EQ(test::FileMode(Folder()), 0755u);
  // The counts sit on both sides of the naming switch: none gives no file, one gives the plain
  // name, and from two on each name carries its index.
  const struct Case {
    std::string partition;
    int kxds;
    std::vector<std::string> files;
  } cases[] = {
      {"none", 0, {}},
      {"p1", 1, {"p1.conf"}},
      {"p2", 2, {"p2_kxd0.conf", "p2_kxd1.conf"}},
      {"p3", 3, {"p3_kxd0.conf", "p3_kxd1.conf", "p3_kxd2.conf"}},
  };
  // All cases write into the same folder, so the expected names add up over the loop and are
  // compared once with the full listing. That also catches a file nobody expected, such as one for
  // "none".
  std::set<std::string> expected;
  for (const Case& c : cases) {
    ASSERT_TRUE(writer.WriteConfig(c.partition, Configuration(c.kxds))) << c.partition;
    for (const std::string& file : c.files) {
      expected.insert(file);
      EXPECT_EQ(test::FileMode(std::filesystem::path(Folder()) / file), 0644u) << file;
    }
  }
  std::set<std::string> written;
  for (const auto& entry : std::filesystem::directory_iterator(Folder())) written.insert(entry.path().filename());
  EXPECT_EQ(written, expected);
  ASSERT_TRUE(writer.WriteConfig("absent", std::nullopt));
}

TEST_F(QcuofWriterTest, AFileHoldsTheKxdEntryAloneInTheReplyForm) {
  yorngrpc::PartitionConfig config;
  // Set on the configuration, outside its KXD entries, so it must not show up in the file's text
  // below.
  config.set_sync_type(yorngrpc::ST_KEP_NATIVE_DEFAULT);
  yorngrpc::PartitionConfig::Kxd& kxd = *config.add_kxd_configs();
  yorngrpc::QcuofDevice& device = *kxd.add_devices();
  device.set_ip("10.1.2.3");
  device.set_server_port(50100);
  device.set_rdma_port(4791);
  device.set_device_id(7);
  device.set_qculink_segment_id(1);
  device.set_routing_id(3);
  device.set_qcu_arch_id(2);
  device.set_qcu_id(5);
  device.set_chip_id("chip-7");
  device.set_gwsw_version("1.2");
  device.set_qcum_sw_version("3.4");
  (*kxd.mutable_attributes())["b"] = "2";
  (*kxd.mutable_attributes())["a"] = "1";
  ASSERT_TRUE(Writer().WriteConfig("p", config));
  // The comparison is exact: four spaces per level, field names with underscores, and no newline
  // after the last brace. The attributes come out sorted by key although "b" was inserted before
  // "a".
  EXPECT_EQ(test::ReadFile(std::filesystem::path(Folder()) / "p.conf"),
            "{\n"
            "    \"devices\": [\n"
            "        {\n"
            "            \"ip\": \"10.1.2.3\",\n"
            "            \"server_port\": 50100,\n"
            "            \"rdma_port\": 4791,\n"
            "            \"device_id\": 7,\n"
            "            \"qculink_segment_id\": 1,\n"
            "            \"routing_id\": 3,\n"
            "            \"qcu_arch_id\": 2,\n"
            "            \"qcu_id\": 5,\n"
            "            \"chip_id\": \"chip-7\",\n"
            "            \"gwsw_version\": \"1.2\",\n"
            "            \"qcum_sw_version\": \"3.4\"\n"
            "        }\n"
            "    ],\n"
            "    \"attributes\": {\n"
            "        \"a\": \"1\",\n"
            "        \"b\": \"2\"\n"
            "    }\n"
            "}");
}

TEST_F(QcuofWriterTest, AnExistingFileIsRewritten) {
  const QcuofWriter writer = Writer();
  // The old content is longer than the new JSON, so a rewrite that did not cut the file would
  // leave "x" characters at its end. The check for a closing brace at the end would then fail.
  test::WriteFile(std::filesystem::path(Folder()) / "p1.conf", std::string(5000, 'x'));
  ::chmod((std::filesystem::path(Folder()) / "p1.conf").c_str(), 0600);
  ASSERT_TRUE(writer.WriteConfig("p1", Configuration(1)));
  const std::string content = test::ReadFile(std::filesystem::path(Folder()) / "p1.conf");
  EXPECT_TRUE(content.starts_with("{\n    \"devices\": [")) << content;
  EXPECT_TRUE(content.ends_with("}")) << content;
}

TEST_F(QcuofWriterTest, APartitionIdWithASlashNamesNoFile) {
  const QcuofWriter writer = Writer();
  // One id climbs out of the folder, one names a subfolder and one starts with a slash; the same
  // test for "/" refuses them all.
  for (const char* id : {"../escape", "a/b", "/abs"}) {
    const Result<void> written = writer.WriteConfig(id, Configuration(1));
    ASSERT_FALSE(written) << id;
    EXPECT_EQ(written.error().message(),
              "could not write QCUoF configuration file : partition id \"" + std::string(id) + "\" cannot name a file");
  }
  // Both places are checked: the folder itself, and its parent, where "../escape" would have put
  // "escape.conf".
  EXPECT_TRUE(std::filesystem::is_empty(Folder()));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "escape.conf"));
}

TEST_F(QcuofWriterTest, DeletingTakesExactlyThePartitionsFiles) {
  const QcuofWriter writer = Writer();
  // Each name breaks one rule of the match for "p1". "p10.conf" leaves "0" where the infix should
  // start, "xp1.conf" has the wrong prefix, and "p1.conf.bak" and "p1.confx" have the wrong
  // suffix. "p1_kxd.conf" has no index, and "p1_kxdx.conf" has a letter in its place.
  const std::vector<std::string> kept = {"p10.conf",    "xp1.conf",     "p1.conf.bak",
                                         "p1_kxd.conf", "p1_kxdx.conf", "p1.confx"};
  // The plain and the numbered form lie side by side here, and one deletion must take both,
  // including an index of two digits.
  for (const char* name : {"p1.conf", "p1_kxd0.conf", "p1_kxd12.conf"}) {
    test::WriteFile(std::filesystem::path(Folder()) / name, "{}");
  }
  for (const std::string& name : kept) test::WriteFile(std::filesystem::path(Folder()) / name, "{}");
  ASSERT_TRUE(writer.DeleteConfig("p1"));
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(Folder())) left.push_back(entry.path().filename());
  // A directory iterator gives entries in no fixed order, so both lists are sorted before they are
  // compared.
  std::ranges::sort(left);
  std::vector<std::string> expected = kept;
  std::ranges::sort(expected);
  EXPECT_EQ(left, expected);

  // The six kept files are still in the folder, so this failure shows that only matching names
  // count as found.
  const Result<void> again = writer.DeleteConfig("p1");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "configuration files not found");
}

TEST_F(QcuofWriterTest, TheFolderMustBeOneOrBeCreatable) {
  // Two levels are missing. stat reports that nothing is there, and mkdir, which makes a single
  // level, then fails for want of the parent.
  const std::string nested = folder_ / "missing/qcuof";
  const Result<QcuofWriter> no_parent = NewQcuofWriter(nested);
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error().message(), "failed to create directory: " + nested);

  const std::string file = folder_ / "plain";
  test::WriteFile(file, "x");
  const Result<QcuofWriter> not_folder = NewQcuofWriter(file);
  ASSERT_FALSE(not_folder);
  EXPECT_EQ(not_folder.error().message(), "not a directory: " + file);

  // A plain file stands where a folder is needed, so stat fails with a different error than for a
  // missing path. The writer reports that error and does not try mkdir.
  const Result<QcuofWriter> below_file = NewQcuofWriter(file + "/qcuof");
  ASSERT_FALSE(below_file);
  EXPECT_EQ(below_file.error().message(), "stat " + file + "/qcuof: not a directory");
}

TEST_F(QcuofWriterTest, WritingStopsAtTheFirstFileThatFails) {
  const QcuofWriter writer = Writer();
  // A folder under the second file's name makes opening that file for writing fail, whatever the
  // user's permissions are.
  std::filesystem::create_directory(std::filesystem::path(Folder()) / "p_kxd1.conf");
  // Of the three entries, 0 is written and stays, 1 fails and ends the loop, and 2 is not tried.
  const Result<void> written = writer.WriteConfig("p", Configuration(3));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(),
            "could not write QCUoF configuration file : open " + Folder() + "/p_kxd1.conf: is a directory");
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(Folder()) / "p_kxd0.conf"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(Folder()) / "p_kxd2.conf"));
}

}  // namespace
}  // namespace qavo::cli
