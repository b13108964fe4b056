/*
 * Checks the text forms of listen addresses, going in from what a user types and coming out as
 * what people and gRPC are shown. ParseTcpListenAddress splits the text into host and port, and
 * Text and GrpcAddress must rebuild it from those two fields. The refusals compare whole messages,
 * so a change of wording fails here too. IsLoopback is tried on addresses built directly, without
 * the parser, and the socket tests turn a file path into an absolute one within a length limit.
 */
#include "server/serving/listen_address.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace qavo {
namespace {

TEST(TcpListenAddressTest, ParsesHostAndPort) {
  // An empty host stays empty in Text but becomes the IPv6 wildcard for gRPC, so ":8090" gives
  // "[::]:8090". IPv6 brackets are dropped from the host and put back in both texts.
  const struct Case {
    std::string address;
    std::string host;
    int port;
    std::string text;
    std::string grpc_address;
  } cases[] = {
      {":8090", "", 8090, ":8090", "[::]:8090"},
      {"127.0.0.1:0", "127.0.0.1", 0, "127.0.0.1:0", "127.0.0.1:0"},
      {"127.0.0.1:", "127.0.0.1", 0, "127.0.0.1:0", "127.0.0.1:0"},  // an empty port: any free port
      {":", "", 0, ":0", "[::]:0"},
      {"localhost:65535", "localhost", 65535, "localhost:65535", "localhost:65535"},
      {"[::1]:8090", "::1", 8090, "[::1]:8090", "[::1]:8090"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    const Result<TcpListenAddress> parsed = ParseTcpListenAddress(c.address);
    // Stops the test at the first refusal, because the lines below dereference the result.
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_EQ(parsed->host, c.host);
    EXPECT_EQ(parsed->port, c.port);
    EXPECT_EQ(parsed->Text(), c.text);
    EXPECT_EQ(parsed->GrpcAddress(), c.grpc_address);
  }
}

TEST(TcpListenAddressTest, RefusesAMissingPortAndOneOutOfRange) {
  // Without a colon there is no port to judge, so the port is reported as missing. A bare
  // "::1:8090" is refused because nothing shows where the host ends and the port begins;
  // "[::1]:8090" is the accepted form.
  const struct Case {
    std::string address;
    std::string message;
  } cases[] = {
      {"127.0.0.1", "listen tcp: address 127.0.0.1: missing port in address"},
      {"", "listen tcp: address : missing port in address"},
      {"127.0.0.1:99999", "listen tcp: address 127.0.0.1:99999: invalid port: want a number from 0 to 65535"},
      {"127.0.0.1:-1", "listen tcp: address 127.0.0.1:-1: invalid port: want a number from 0 to 65535"},
      {"127.0.0.1:http", "listen tcp: address 127.0.0.1:http: invalid port: want a number from 0 to 65535"},
      {"127.0.0.1:80x", "listen tcp: address 127.0.0.1:80x: invalid port: want a number from 0 to 65535"},
      {"::1:8090", "listen tcp: address ::1:8090: too many colons in address"},
  };
  for (const Case& c : cases) {
    const Result<TcpListenAddress> parsed = ParseTcpListenAddress(c.address);
    ASSERT_FALSE(parsed) << c.address;
    EXPECT_EQ(parsed.error().message(), c.message);
  }
}

TEST(TcpListenAddressTest, KnowsLoopbackAddresses) {
  const struct Case {
    std::string host;
    bool loopback;
  } cases[] = {
      {"127.0.0.1", true},  {"127.1.2.3", true}, {"::1", true}, {"localhost", true}, {"::ffff:127.0.0.1", true},
      {"", false},          {"0.0.0.0", false},  {"::", false}, {"10.0.0.1", false}, {"example.com", false},
      {"128.0.0.1", false},
  };
  for (const Case& c : cases) {
    const TcpListenAddress address{.host = c.host, .port = 1};
    EXPECT_EQ(address.IsLoopback(), c.loopback) << c.host;
  }
}

TEST(ListenSocketAddressTest, ARelativePathIsTakenFromTheWorkingDirectory) {
  auto address = ListenSocketAddress("qavo-server.sock");
  ASSERT_TRUE(address) << address.error().message();
  const std::string absolute = (std::filesystem::current_path() / "qavo-server.sock").string();
  EXPECT_EQ(address->path(), absolute);
  EXPECT_EQ(address->GrpcAddress(), "unix:" + absolute);
}

TEST(ListenSocketAddressTest, PathsUpTo108CharactersAreServedAndLongerOnesRefused) {
  const std::string folder = std::filesystem::temp_directory_path().string();
  // Pads with 's' to an exact total: with the folder "/tmp" and length 108 it adds 108 - 4 - 1 =
  // 103 letters. The folder may have at most 107 characters, or the unsigned subtraction wraps.
  const auto path_of_length = [&](std::size_t length) {
    return folder + "/" + std::string(length - folder.size() - 1, 's');
  };

  auto longest = ListenSocketAddress(path_of_length(108));
  ASSERT_TRUE(longest) << longest.error().message();
  EXPECT_EQ(longest->path(), path_of_length(108));

  // 109 is the first length over the limit.
  for (const std::size_t length : {109u, 139u}) {
    const auto refused = ListenSocketAddress(path_of_length(length));
    ASSERT_FALSE(refused) << length;
    EXPECT_EQ(refused.error().message(), "the absolute path of a UNIX socket cannot be longer than 108 chars. \"" +
                                             path_of_length(length) + "\" is " + std::to_string(length) +
                                             " chars long");
  }
}

}  // namespace
}  // namespace qavo
