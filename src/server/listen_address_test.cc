/*
 * Checks how addresses are rewritten for gRPC: hosts filled in for TCP, and relative, short and
 * over-long paths for Unix sockets. The path tests sit right at the limit of 107 characters, where
 * the direct form gives way to the one through the folder.
 */
#include "server/listen_address.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace qavo {
namespace {

TEST(TcpListenAddressTest, AnAddressWithoutHostListensOnEveryInterface) {
  const struct Case {
    std::string address;
    std::string grpc_address;
  } cases[] = {
      {":8090", "[::]:8090"},
      {"127.0.0.1:0", "127.0.0.1:0"},
      {"localhost:8090", "localhost:8090"},
      {"[::1]:8090", "[::1]:8090"},
  };
  for (const Case& c : cases) EXPECT_EQ(TcpListenAddress(c.address), c.grpc_address) << c.address;
}

TEST(UnixSocketAddressTest, ARelativePathIsTakenFromTheWorkingDirectory) {
  auto address = UnixSocketAddress::Of("qavo-server.sock");
  ASSERT_TRUE(address) << address.error().message();
  const std::string absolute = (std::filesystem::current_path() / "qavo-server.sock").string();
  EXPECT_EQ(address->path(), absolute);
}

TEST(UnixSocketAddressTest, APathLongerThanGrpcTakesIsReachedThroughItsFolder) {
  const std::string folder = std::filesystem::temp_directory_path().string();
  // Pads the file name to hit an exact total: with the folder "/tmp" (4) and length 107, 102
  // letters follow the slash, 4 + 1 + 102 = 107.
  const auto path_of_length = [&](std::size_t length) {
    return folder + "/" + std::string(length - folder.size() - 1, 's');
  };

  auto longest_direct = UnixSocketAddress::Of(path_of_length(107));
  ASSERT_TRUE(longest_direct) << longest_direct.error().message();
  EXPECT_EQ(longest_direct->grpc_address(), "unix:" + path_of_length(107));

  // One character more switches the form, while path() still reports the real path.
  auto through_folder = UnixSocketAddress::Of(path_of_length(108));
  ASSERT_TRUE(through_folder) << through_folder.error().message();
  EXPECT_EQ(through_folder->path(), path_of_length(108));
  EXPECT_TRUE(through_folder->grpc_address().starts_with("unix:/proc/self/fd/"));
  EXPECT_TRUE(through_folder->grpc_address().ends_with("/" + std::filesystem::path(path_of_length(108)).filename().string()));
}

TEST(UnixSocketAddressTest, ALongPathInAFolderThatDoesNotExistFails) {
  // 20 + 100 = 120 characters, past the limit, so the folder has to be opened and its absence
  // shows.
  const std::string path = "/nonexistent-folder/" + std::string(100, 's');
  auto address = UnixSocketAddress::Of(path);
  ASSERT_FALSE(address);
  EXPECT_EQ(address.error().message(), "open /nonexistent-folder: No such file or directory");
}

}  // namespace
}  // namespace qavo
