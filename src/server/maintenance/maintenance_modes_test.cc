/*
 * Checks the creation of the administrator against a real state file in a temporary folder. The
 * stored record is read back through a second store opened on the same path, which shows that it
 * reached the file and not just memory.
 */
#include "server/maintenance/maintenance_modes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/text/quote.h"
#include "model/error_kinds.h"
#include "security/access_key.h"
#include "storage/storage_init.h"
#include "testing/mocks/recording_logger_testing.h"
#include "testing/model/storage_testing.h"

namespace qavo {
namespace {

using test::ReadFile;
using test::TempFolder;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(CreateDefaultUserTest, StoresAnAdministratorWithTheHashOfTheReturnedKey) {
  TempFolder folder;
  const std::string path = folder / "qavo-server.json";
  ASSERT_TRUE(InitStorage(path));
  const test::RecordingLogger log;
  const LoggerPtr& logger = log.logger();
  // The blanks around the name must be gone in the store, where the user is looked up as "root".
  const Result<std::string> key = CreateDefaultUser(logger, " root\t", path);
  ASSERT_TRUE(key) << key.error().message();

  const Result<StoragePtr> store = NewStorage(path, logger);
  ASSERT_TRUE(store);
  const Result<UserState> user = (*store)->GetUser(UserID("root"));
  ASSERT_TRUE(user) << user.error().message();
  EXPECT_TRUE(user->IsAdmin());
  EXPECT_EQ(user->spec->allocation_ids_size(), 0);
  EXPECT_EQ(user->spec->default_allocation_id(), "");
  EXPECT_TRUE(AccessKeyMatchesHash(user->access_key_hash, AccessKey(*key)));

  // The key in clear must appear neither in the state file nor in the log; only its hash is kept.
  const std::string file = ReadFile(path);
  EXPECT_THAT(file, HasSubstr("\"allocation_ids\": null,\n\t\t\t\t\"user_role\": 1,"));
  EXPECT_THAT(file, Not(HasSubstr(*key)));
  EXPECT_THAT(log.Text(), Not(HasSubstr(*key)));

  // Trimming makes this the same user as " root\t", so the second insertion is refused.
  const Result<std::string> again = CreateDefaultUser(logger, "root", path);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "can't insert user \"root\": user \"root\" already exists");
  EXPECT_TRUE(Is(again.error(), ErrEntityAlreadyExists));
}

// Adding a user must not create the state file as a side effect; that is left to the storage
// initialisation.
TEST(CreateDefaultUserTest, FailsOnAMissingFile) {
  TempFolder folder;
  const std::string path = folder / "qavo-server.json";
  EXPECT_EQ(CreateDefaultUser(nullptr, "root", path).error().message(), "file doesn't exist: " + Quote(path));
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace qavo
