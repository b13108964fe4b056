#include "security/pem_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "testing/process/file_testing.h"
#include "testing/process/temp_folder_testing.h"

namespace qavo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class PemFilesTest : public ::testing::Test {
 protected:
  Folder OpenFolder() {
    auto folder = Folder::Open(folder_.path().string());
    EXPECT_TRUE(folder) << folder.error().message();
    return *folder;
  }

  test::TempFolder folder_;
};

TEST_F(PemFilesTest, WritesOneBlockInLinesOf64Characters) {
  const std::string der(100, '\x5a');
  NewFiles files;
  ASSERT_TRUE(WritePEMToFile(files, OpenFolder(), "a.cert", PEMType::CERTIFICATE, der));
  files.Keep();

  const std::string text = test::ReadFile(folder_ / "a.cert");
  std::vector<size_t> line_lengths;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) line_lengths.push_back(line.size());
  EXPECT_TRUE(text.starts_with("-----BEGIN CERTIFICATE-----\n")) << text;
  EXPECT_TRUE(text.ends_with("\n-----END CERTIFICATE-----\n")) << text;
  // 100 bytes are 136 Base64 characters.
  EXPECT_THAT(line_lengths, ElementsAre(27, 64, 64, 8, 25));

  const std::vector<PEMBlock> blocks = DecodePEMBlocks("junk before\n" + text + "between\n" + text);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].type, "CERTIFICATE");
  EXPECT_EQ(blocks[0].der, der);
  EXPECT_THAT(DecodePEMBlocks("no blocks at all"), IsEmpty());
}

TEST_F(PemFilesTest, RefusesAnUnknownBlockTypeAndLeavesNoFile) {
  {
    NewFiles files;
    auto written = WritePEMToFile(files, OpenFolder(), "a.key", static_cast<PEMType>(7), "der");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), "invalid PEM block type");
  }
  EXPECT_THAT(test::Snapshot(folder_.path()), IsEmpty());
}

TEST_F(PemFilesTest, KeepsTheFilesOfAKeptSetAndRemovesTheOthers) {
  {
    NewFiles files;
    ASSERT_TRUE(writeTLSInfoToFiles(files, "kept", TLSInfo{"c", "k"}, folder_.path().string()));
    files.Keep();
  }
  {
    NewFiles files;
    ASSERT_TRUE(writeTLSInfoToFiles(files, "dropped", TLSInfo{"c", "k"}, folder_.path().string()));
  }
  const auto entries = test::Snapshot(folder_.path());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries.at("kept.cert").mode, 0600u);
  EXPECT_TRUE(entries.at("kept.key").content.starts_with("-----BEGIN PRIVATE KEY-----\n"));
}

}  // namespace
}  // namespace qavo
