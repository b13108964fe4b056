/*
 * Checks the three length ranges of OfAbsolute with paths built to an exact size: 107 is kept, 108
 * goes through /proc/self/fd, and 109 is refused.
 */
#include "base/os/unix_socket_address.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace qavo {
namespace {

// `length` has to exceed the folder's size, or the unsigned subtraction wraps. With "/tmp" and
// 107, the name is 102 characters long.
std::string PathOfLength(std::size_t length) {
  const std::string folder = std::filesystem::temp_directory_path().string();
  return folder + "/" + std::string(length - folder.size() - 1, 's');
}

TEST(UnixSocketAddressTest, PathsUpTo107CharactersAreUsedAsTheyStand) {
  auto address = UnixSocketAddress::OfAbsolute(PathOfLength(107));
  ASSERT_TRUE(address) << address.error().message();
  EXPECT_EQ(address->path(), PathOfLength(107));
  EXPECT_EQ(address->system_path(), PathOfLength(107));
  EXPECT_EQ(address->GrpcAddress(), "unix:" + PathOfLength(107));
}

TEST(UnixSocketAddressTest, APathOf108IsReachedThroughItsFolder) {
  auto address = UnixSocketAddress::OfAbsolute(PathOfLength(108));
  ASSERT_TRUE(address) << address.error().message();
  EXPECT_EQ(address->path(), PathOfLength(108));
  EXPECT_TRUE(address->system_path().starts_with("/proc/self/fd/"));
  EXPECT_TRUE(address->system_path().ends_with("/" + std::filesystem::path(PathOfLength(108)).filename().string()));
  // Compares the folders themselves, not their texts: the /proc link leads to the temporary folder
  // only while `address` holds its descriptor open.
  EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::path(address->system_path()).parent_path(),
                                          std::filesystem::temp_directory_path()));
}

TEST(UnixSocketAddressTest, LongerPathsAndMissingFoldersFail) {
  auto too_long = UnixSocketAddress::OfAbsolute(PathOfLength(109));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().message(), "socket path " + PathOfLength(109) + " is longer than 108 characters");

  // The folder part has 20 characters, so 88 more make 108. A shorter path would succeed here,
  // since its folder is not opened.
  const std::string in_missing_folder = "/nonexistent-folder/" + std::string(88, 's');
  ASSERT_EQ(in_missing_folder.size(), 108u);
  auto missing = UnixSocketAddress::OfAbsolute(in_missing_folder);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open /nonexistent-folder: No such file or directory");
}

}  // namespace
}  // namespace qavo
