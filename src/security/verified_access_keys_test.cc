#include "security/verified_access_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace qavo {
namespace {

constexpr std::string_view kHashOfRight = "hash-of-right";
constexpr std::string_view kHashOfRotated = "hash-of-rotated";

// A stand-in for bcrypt that counts its runs: each hash matches one key.
class VerifiedAccessKeysTest : public ::testing::Test {
 protected:
  VerifiedAccessKeys keys_{[this](std::string_view hash, const AccessKey& key) {
    ++runs_;
    return (hash == kHashOfRight && key.String() == "right") || (hash == kHashOfRotated && key.String() == "rotated");
  }};
  int runs_ = 0;
};

TEST_F(VerifiedAccessKeysTest, RightKeyIsAcceptedAndCheckedWithTheHashOnce) {
  for (int call = 0; call < 3; ++call) EXPECT_TRUE(keys_.Matches("u1", kHashOfRight, AccessKey("right")));
  EXPECT_EQ(runs_, 1);
}

TEST_F(VerifiedAccessKeysTest, WrongKeyIsRefusedAndCheckedEveryTime) {
  ASSERT_TRUE(keys_.Matches("u1", kHashOfRight, AccessKey("right")));
  for (int call = 0; call < 3; ++call) EXPECT_FALSE(keys_.Matches("u1", kHashOfRight, AccessKey("wrong")));
  EXPECT_EQ(runs_, 4);
  // The right key is still remembered.
  EXPECT_TRUE(keys_.Matches("u1", kHashOfRight, AccessKey("right")));
  EXPECT_EQ(runs_, 4);
}

TEST_F(VerifiedAccessKeysTest, RotatedKeyForgetsTheOldOne) {
  ASSERT_TRUE(keys_.Matches("u1", kHashOfRight, AccessKey("right")));
  for (int call = 0; call < 2; ++call) {
    EXPECT_FALSE(keys_.Matches("u1", kHashOfRotated, AccessKey("right")));
    EXPECT_TRUE(keys_.Matches("u1", kHashOfRotated, AccessKey("rotated")));
  }
  // Each refusal of the old key ran the check; the new key ran it once.
  EXPECT_EQ(runs_, 4);
  // A user made again with the first hash checks the key afresh.
  EXPECT_TRUE(keys_.Matches("u1", kHashOfRight, AccessKey("right")));
  EXPECT_EQ(runs_, 5);
}

TEST_F(VerifiedAccessKeysTest, SuccessIsRememberedForItsUserOnly) {
  ASSERT_TRUE(keys_.Matches("u1", kHashOfRight, AccessKey("right")));
  EXPECT_TRUE(keys_.Matches("u2", kHashOfRight, AccessKey("right")));
  EXPECT_FALSE(keys_.Matches("u3", kHashOfRotated, AccessKey("right")));
  EXPECT_EQ(runs_, 3);
}

TEST_F(VerifiedAccessKeysTest, RemembersAnswersWhatACheckAcceptedBeforeAndNeverChecks) {
  EXPECT_FALSE(keys_.Remembers("u1", kHashOfRight, AccessKey("right")));
  ASSERT_TRUE(keys_.Matches("u1", kHashOfRight, AccessKey("right")));
  ASSERT_FALSE(keys_.Matches("u1", kHashOfRight, AccessKey("wrong")));
  const int runs = runs_;
  EXPECT_TRUE(keys_.Remembers("u1", kHashOfRight, AccessKey("right")));
  EXPECT_FALSE(keys_.Remembers("u1", kHashOfRight, AccessKey("wrong")));
  EXPECT_FALSE(keys_.Remembers("u2", kHashOfRight, AccessKey("right")));
  EXPECT_FALSE(keys_.Remembers("u1", kHashOfRotated, AccessKey("right")));
  EXPECT_EQ(runs_, runs);
}

// A check may use a hash read before the key was rotated, and end after a
// check of the new one: it answers for the hash it was given, and leaves no
// memory that lets the old key in against the new hash.
TEST_F(VerifiedAccessKeysTest, ACheckAgainstAnOutdatedHashNeverLetsTheOldKeyInAgainstTheNewOne) {
  ASSERT_TRUE(keys_.Matches("u1", kHashOfRotated, AccessKey("rotated")));
  EXPECT_TRUE(keys_.Matches("u1", kHashOfRight, AccessKey("right")));  // read before the rotation
  EXPECT_FALSE(keys_.Remembers("u1", kHashOfRotated, AccessKey("right")));
  EXPECT_FALSE(keys_.Matches("u1", kHashOfRotated, AccessKey("right")));
  EXPECT_TRUE(keys_.Matches("u1", kHashOfRotated, AccessKey("rotated")));
}

TEST(VerifiedAccessKeysBcryptTest, WorksWithRealHashes) {
  const Result<GeneratedAccessKey> generated = GenerateRandomAccessKey();
  ASSERT_TRUE(generated);
  VerifiedAccessKeys keys;
  EXPECT_TRUE(keys.Matches("u1", generated->hash, generated->key));
  EXPECT_TRUE(keys.Matches("u1", generated->hash, generated->key));
  EXPECT_FALSE(keys.Matches("u1", generated->hash, AccessKey(generated->key.String() + "x")));
}

}  // namespace
}  // namespace qavo
