#include "security/access_key.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace qavo {
namespace {

TEST(AccessKeyTest, OnlyTheEmptyTextIsInvalid) {
  EXPECT_TRUE(AccessKey().IsInvalid());
  EXPECT_FALSE(AccessKey("").IsValid());
  EXPECT_TRUE(AccessKey(" ").IsValid());
  EXPECT_EQ(AccessKey("k1").String(), "k1");
}

TEST(AccessKeyTest, AlphabetHasTheFixedSixtySevenCharacters) {
  EXPECT_EQ(kAccessKeyAlphabet.size(), 67u);
  EXPECT_EQ(std::set<char>(kAccessKeyAlphabet.begin(), kAccessKeyAlphabet.end()).size(), 67u);
  EXPECT_EQ(kAccessKeyAlphabet.substr(52), "1234567890!#^*_");
}

TEST(AccessKeyTest, RandomKeysUseEveryLengthAndOnlyTheAlphabet) {
  std::map<std::size_t, int> lengths;
  std::set<char> characters;
  std::set<std::string> keys;
  constexpr int kDraws = 1200;
  for (int i = 0; i < kDraws; ++i) {
    const Result<AccessKey> key = NewRandomAccessKey();
    ASSERT_TRUE(key) << key.error().message();
    ++lengths[key->String().size()];
    characters.insert(key->String().begin(), key->String().end());
    keys.insert(key->String());
  }
  EXPECT_EQ(lengths.begin()->first, kMinAccessKeyLength);
  EXPECT_EQ(lengths.rbegin()->first, kMaxAccessKeyLength);
  EXPECT_EQ(lengths.size(), kMaxAccessKeyLength - kMinAccessKeyLength + 1);
  // About 14,900 characters: every one of the 67 shows up, nothing else.
  EXPECT_EQ(characters, std::set<char>(kAccessKeyAlphabet.begin(), kAccessKeyAlphabet.end()));
  EXPECT_EQ(keys.size(), static_cast<std::size_t>(kDraws));
}

TEST(AccessKeyTest, GeneratedHashIsCostTenBcryptOfTheKey) {
  const Result<GeneratedAccessKey> generated = GenerateRandomAccessKey();
  ASSERT_TRUE(generated) << generated.error().message();
  EXPECT_TRUE(generated->key.IsValid());
  EXPECT_EQ(generated->hash.size(), 60u);
  EXPECT_TRUE(generated->hash.starts_with("$2a$10$")) << generated->hash;
  EXPECT_TRUE(AccessKeyMatchesHash(generated->hash, generated->key));

  // Any one character changed, and a key cut short or made longer, fail.
  const std::string& text = generated->key.String();
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::string changed = text;
    changed[i] = changed[i] == 'a' ? 'b' : 'a';
    EXPECT_FALSE(AccessKeyMatchesHash(generated->hash, AccessKey(changed))) << changed;
  }
  EXPECT_FALSE(AccessKeyMatchesHash(generated->hash, AccessKey(text.substr(1))));
  EXPECT_FALSE(AccessKeyMatchesHash(generated->hash, AccessKey(text + "a")));
  EXPECT_FALSE(AccessKeyMatchesHash(generated->hash, AccessKey()));
}

TEST(AccessKeyTest, SameKeyHashesWithFreshSalts) {
  const AccessKey key("Same_key#123");
  const Result<std::string> first = HashAccessKey(key);
  const Result<std::string> second = HashAccessKey(key);
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(AccessKeyMatchesHash(*first, key));
  EXPECT_TRUE(AccessKeyMatchesHash(*second, key));
}

// Hashes published with other bcrypt implementations.
TEST(AccessKeyTest, HashesOfOtherImplementationsVerify) {
  struct Case {
    const char* hash;
    const char* key;
  };
  const Case kCases[] = {
      // Go's golang.org/x/crypto/bcrypt tests.
      {"$2a$10$XajjQvNhvvRt5GSeFk1xFeyqRrsxkhBkUiQeg0dt.wU1qD4aFDcga", "allmine"},
      // PHP's password_verify documentation.
      {"$2y$10$.vGA1O9wmRjrwAVXD98HNOgsNpDczlqm3Jq7KnEd1rVAGv3Fykk1a", "rasmuslerdorf"},
      // OpenBSD's reference vectors; $2b$ is the corrected $2a$.
      {"$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW", "U*U"},
      {"$2b$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW", "U*U"},
      {"$2a$05$CCCCCCCCCCCCCCCCCCCCC.7uG0VCzI2bS7j6ymqJi9CdcdxiRTWNy", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.hash);
    EXPECT_TRUE(AccessKeyMatchesHash(c.hash, AccessKey(c.key)));
    EXPECT_FALSE(AccessKeyMatchesHash(c.hash, AccessKey(std::string(c.key) + "x")));
  }
}

TEST(AccessKeyTest, TextsThatAreNoBcryptHashMatchNothing) {
  const AccessKey key("allmine");
  const std::string good = "$2a$10$XajjQvNhvvRt5GSeFk1xFeyqRrsxkhBkUiQeg0dt.wU1qD4aFDcga";
  const std::string kHashes[] = {
      "",
      good.substr(0, 59),
      good + "a",
      // The same text under a scheme that standard bcrypt does not know.
      "$2x$" + good.substr(4),
      // Another crypt scheme altogether (MD5 crypt of "allmine").
      "$1$saltsalt$MGu6dNmpsWvTHGz80QEoI.",
      "*0",
  };
  for (const std::string& hash : kHashes) EXPECT_FALSE(AccessKeyMatchesHash(hash, key)) << hash;
}

TEST(AccessKeyTest, KeyWithNulByteIsNotCutShort) {
  const std::string good = "$2a$10$XajjQvNhvvRt5GSeFk1xFeyqRrsxkhBkUiQeg0dt.wU1qD4aFDcga";
  EXPECT_FALSE(AccessKeyMatchesHash(good, AccessKey(std::string("allmine\0extra", 13))));
}

}  // namespace
}  // namespace qavo
