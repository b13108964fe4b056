// qavo-server as a process on a state file it cannot write as it likes: a
// read-only folder, a limit on the size of the files it writes, and a lock
// file deleted under a running server while a second one starts.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "partition_api_testing.h"
#include "version.grpc.pb.h"

namespace qavo::test {
namespace {

class ServerStateFileTest : public PartitionApiFixture {
 protected:
  // Calls go to the server on the socket `socket` of the working folder.
  void CallServerOn(const std::string& socket) {
    const auto channel = Insecure("unix:" + (work() / socket).string());
    admin_ = yorngrpc::AdminService::NewStub(channel);
    user_ = yorngrpc::UserService::NewStub(channel);
  }

  grpc::Status GetVersion(const std::string& socket) {
    yorngrpc::VersionReply reply;
    return yorngrpc::VersionService::NewStub(Insecure("unix:" + (work() / socket).string()))
        ->GetVersion(CallContext().get(), {}, &reply);
  }

  Answer<yorngrpc::ListUsersReply> ListUsers() {
    return Admin(&yorngrpc::AdminService::Stub::ListUsers, yorngrpc::ListUsersRequest());
  }

  // A state file with the one user "u1", whose default allocation's
  // identifier is `filler` (no rule reads it, so it may be any length).
  static std::string StateWithOneUser(const std::string& filler = "") {
    const nlohmann::json user = {
        {"Spec", {{"allocation_ids", nullptr}, {"user_role", 2}, {"default_allocation_id", filler}}},
        {"AccessKeyHash", nullptr}};
    return nlohmann::json{{"Version", 6},
                          {"Agents", nlohmann::json::object()},
                          {"Clusters", nlohmann::json::object()},
                          {"Partitions", nlohmann::json::object()},
                          {"Allocations", nlohmann::json::object()},
                          {"Users", {{"u1", user}}}}
        .dump();
  }

  static std::vector<std::string> Names(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::ranges::sort(names);
    return names;
  }
};

// Before serving took a lock, a state file in a read-only folder was served
// for reading; it still is.
TEST_F(ServerStateFileTest, AStateFileInAReadOnlyFolderIsServedForReading) {
  const std::filesystem::path state = work() / "state";
  std::filesystem::create_directory(state);
  WriteFile(state / "qavo-server.json", StateWithOneUser());
  ProgramSetup read_only = Setup();
  read_only.read_only_folder = state;
  server_ = StartServer({"--local-sock-only", "--storage", "state/qavo-server.json"}, read_only);
  if (server_ == nullptr && !HasFailure()) GTEST_SKIP() << kNoMountNamespace;
  ASSERT_NE(server_, nullptr);
  CallServerOn("qavo-server.sock");

  EXPECT_TRUE(GetVersion("qavo-server.sock").ok());
  const Answer<yorngrpc::ListUsersReply> users = ListUsers();
  ASSERT_TRUE(users.status.ok()) << users.status.error_message();
  ASSERT_EQ(users.reply.users_size(), 1);
  EXPECT_EQ(users.reply.users(0).id(), "u1");
  const Answer<yorngrpc::GetAllocationReply> allocation = GetAllocation("al1");
  EXPECT_EQ(allocation.status.error_code(), grpc::StatusCode::NOT_FOUND) << allocation.status.error_message();
  EXPECT_TRUE(ListAllPartitions().status.ok());

  const grpc::Status created = CreateUser("u2", {}).status;
  EXPECT_FALSE(created.ok());
  EXPECT_NE(
      created.error_message().find("createtemp " + (std::filesystem::canonical(state) / "qavo-server.json").string() +
                                   ".tmp.*: read-only file system"),
      std::string::npos)
      << created.error_message();
  EXPECT_EQ(Names(state), std::vector<std::string>{"qavo-server.json"});
  EXPECT_EQ(Stop(*server_), 0);
}

// A write past the file-size limit fails as a full disk would, instead of
// ending the server by SIGXFSZ half-way through the write.
TEST_F(ServerStateFileTest, AWritePastTheFileSizeLimitFailsAndLeavesNoTemporaryFile) {
  const std::string state = StateWithOneUser(std::string(200'000, 'x'));
  WriteFile(work() / "qavo-server.json", state);
  ProgramSetup limited = Setup();
  limited.file_size_limit = state.size() + 100;
  server_ = StartServer({"--local-sock-only"}, limited);
  ASSERT_NE(server_, nullptr);
  CallServerOn("qavo-server.sock");

  const grpc::Status created = CreateUser("u2", {}).status;
  EXPECT_FALSE(created.ok());
  EXPECT_NE(created.error_message().find(": file too large"), std::string::npos) << created.error_message();
  const Answer<yorngrpc::ListUsersReply> users = ListUsers();
  ASSERT_TRUE(users.status.ok()) << users.status.error_message();
  EXPECT_EQ(users.reply.users_size(), 1);
  EXPECT_EQ(ReadFile(work() / "qavo-server.json"), state);
  EXPECT_EQ(Names(work()), (std::vector<std::string>{"qavo-server.json", "qavo-server.json.lock", "qavo-server.sock"}));
  EXPECT_EQ(Stop(*server_), 0);
}

// The lock file stays after every run, so an operator may take it for a
// stale one and delete it while its server runs; a second server then
// starts beside the first. From then on only the second writes, and no QCU
// is given to two partitions.
TEST_F(ServerStateFileTest, AfterItsLockFileIsDeletedOnlyTheServerStartedLastWrites) {
  InitStorage();
  ASSERT_NO_FATAL_FAILURE(StartFleet({"--domains", "1", "--machines-per-domain", "2"}, false));
  ASSERT_NO_FATAL_FAILURE(StartController());
  ASSERT_NO_FATAL_FAILURE(RegisterFleet());
  const grpc::Status allocated = CreateAllocation("al1", "c1", FleetQcus()).status;
  ASSERT_TRUE(allocated.ok()) << allocated.error_message();

  const std::string lock_file = (std::filesystem::canonical(work()) / "qavo-server.json.lock").string();
  ASSERT_TRUE(std::filesystem::remove(lock_file));
  const std::unique_ptr<ProgramProcess> second =
      StartServer({"--local-sock-only", "--socket", "second.sock"}, Setup(), "second");
  ASSERT_NE(second, nullptr);
  const std::string refusal =
      "state file \"qavo-server.json\" is no longer owned by this qavo-server: its lock file \"" + lock_file +
      "\" was removed or replaced";

  // The first server's view of the file still has every QCU free, but it
  // may no longer store what it would hand out.
  CallServerOn("qavo-server.sock");
  for (const grpc::Status& refused :
       {CreatePartition(kAdministrator, "p1", "al1", FleetQcus()).status, CreateUser("u1", {"al1"}).status}) {
    EXPECT_FALSE(refused.ok());
    EXPECT_NE(refused.error_message().find(refusal), std::string::npos) << refused.error_message();
  }
  const nlohmann::json logged = FindRecord(server_->Stdout(), "Can't write storage");
  ASSERT_FALSE(logged.is_null()) << server_->Stdout();
  EXPECT_EQ(logged["detail"]["error"], refusal);
  EXPECT_TRUE(ListUsers().status.ok());

  CallServerOn("second.sock");
  const Answer<yorngrpc::CreatePartitionReply> created = CreatePartition(kAdministrator, "p1", "al1", FleetQcus());
  ASSERT_TRUE(created.status.ok()) << created.status.error_message();
  ASSERT_TRUE(WaitUntilActive(kAdministrator, "p1"));
  ASSERT_TRUE(CreateUser("u1", {"al1"}).status.ok());

  CallServerOn("qavo-server.sock");
  EXPECT_FALSE(CreatePartition(kAdministrator, "p2", "al1", FleetQcus()).status.ok());
  const nlohmann::json stored = nlohmann::json::parse(ReadFile(work() / "qavo-server.json"));
  EXPECT_EQ(stored["Partitions"]["al1"].size(), 1u) << stored.dump();
  EXPECT_TRUE(stored["Partitions"]["al1"].contains("p1")) << stored.dump();
  // Every QCU is ready once, for the one partition.
  ExpectEveryQcuReady(true);

  EXPECT_EQ(Stop(*second), 0);
  StopController();
}

}  // namespace
}  // namespace qavo::test
