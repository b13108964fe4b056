// The user methods of qavo-server as a process in secure mode: a created
// user reaches the server with the key and certificate it was given, is
// changed and listed, and once removed can be created again under the same
// identifier.
#include <grpcpp/create_channel.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "qavoadmin.grpc.pb.h"
#include "qavouser.grpc.pb.h"
#include "server_fixture_testing.h"

namespace qavo::test {
namespace {

// Exercises user administration against one running server per test, started on the local socket
// after an --init --secure run. An identity has two parts here: the channel carries a user's
// certificate, and As() adds the identifier and access key as call metadata. Admin() and
// UserCall() choose the certificate, so a test can pair a valid certificate with a wrong key.
// Changes go through the administrator's stub, and ListUsers reads the result back from the
// server. TearDown also requires the server to exit with status 0.
class ServerUsersTest : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    const RunResult init = Run({"--init", "--secure"});
    ASSERT_EQ(init.status, 0) << init.err;
    // The key exists only once --init has run, and CreateUser and ListUsers both send it.
    admin_key_ = ToolConfigKey(true);
    server_ = StartServer({"--secure", "--local-sock-only"});
    ASSERT_NE(server_, nullptr);
  }
  void TearDown() override {
    // gtest calls TearDown even after a fatal failure in SetUp, when server_ may still be null.
    if (server_) {
      EXPECT_EQ(Stop(*server_), 0);
    }
    ServerFixture::TearDown();
  }

  // A call's context as `user` with `key`.
  static std::unique_ptr<grpc::ClientContext> As(const std::string& user, const std::string& key) {
    // ClientContext can be neither copied nor moved, hence the pointer. Callers pass As(...).get()
    // directly: the temporary lives to the end of the full expression, which covers the blocking
    // call.
    auto context = std::make_unique<grpc::ClientContext>();
    context->set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
    context->AddMetadata("user_id", user);
    context->AddMetadata("access_key", key);
    return context;
  }

  // The administrator's stub, over TLS with the administrator's certificate.
  std::unique_ptr<yorngrpc::AdminService::Stub> Admin() const {
    return yorngrpc::AdminService::NewStub(Tls(SocketTarget(), Certs("users/admin.cert"), Certs("users/admin.key")));
  }

  // A user-service call as `user`, over TLS with `user`'s certificate.
  grpc::Status UserCall(const std::string& user, const std::string& key) const {
    // The file names follow from the identifier: "alice" uses users/alice.cert and
    // users/alice.key. The key comes separately, so a test can vary it while the certificate stays
    // valid.
    const auto channel = Tls(SocketTarget(), Certs("users/" + user + ".cert"), Certs("users/" + user + ".key"));
    yorngrpc::ChangeUserConfigReply reply;
    // The request is empty because callers look only at the status, to learn whether the user was
    // let in.
    return yorngrpc::UserService::NewStub(channel)->ChangeUserConfig(As(user, key).get(), {}, &reply);
  }

  yorngrpc::CreateUserReply CreateUser(const std::string& id) const {
    yorngrpc::CreateUserRequest request;
    request.mutable_user()->set_id(id);
    request.mutable_user()->mutable_spec()->set_user_role(yorngrpc::UR_USER);
    yorngrpc::CreateUserReply reply;
    const grpc::Status status = Admin()->CreateUser(As("admin", admin_key_).get(), request, &reply);
    // ASSERT_TRUE can't be used in a function that returns a value, so after a failure the reply
    // still goes back to the caller, possibly empty.
    EXPECT_TRUE(status.ok()) << status.error_message();
    return reply;
  }

  std::vector<std::string> ListUsers() const {
    yorngrpc::ListUsersReply reply;
    const grpc::Status status = Admin()->ListUsers(As("admin", admin_key_).get(), {}, &reply);
    EXPECT_TRUE(status.ok()) << status.error_message();
    std::vector<std::string> users;
    for (const yorngrpc::User& user : reply.users()) {
      // Gives entries such as "alice:UR_USER" in the order of the reply; the tests compare whole
      // vectors, so that order matters too.
      users.push_back(user.id() + ":" + yorngrpc::UserRole_Name(user.spec().user_role()));
    }
    return users;
  }

  std::string admin_key_;
  std::unique_ptr<ProgramProcess> server_;
};

TEST_F(ServerUsersTest, AUserIsCreatedChangedListedRemovedAndCreatedAgain) {
  // The blanks around the name are deliberate: the reply, the key's file name and the listing must
  // all show "alice".
  const yorngrpc::CreateUserReply created = CreateUser(" alice ");
  EXPECT_EQ(created.user_id(), "alice");
  ASSERT_GE(created.access_key().size(), 10u);
  // Owner read and write only, as the file holds a private key.
  EXPECT_EQ(Mode(work() / "qavo-certs/users/alice.key"), 0600u);

  // The key and the certificate it was given let alice in; another key
  // does not.
  const grpc::Status in = UserCall("alice", created.access_key());
  EXPECT_TRUE(in.ok()) << in.error_message();
  // The certificate is still alice's and the key is right up to one extra character, so the
  // refusal must come from comparing the whole key.
  const grpc::Status wrong_key = UserCall("alice", created.access_key() + "x");
  EXPECT_EQ(wrong_key.error_code(), grpc::StatusCode::PERMISSION_DENIED);
  EXPECT_EQ(wrong_key.error_message(), "access denied: invalid access key");
  EXPECT_EQ(ListUsers(), (std::vector<std::string>{"admin:UR_ADMIN", "alice:UR_USER"}));

  yorngrpc::ChangeUserRequest change;
  change.set_user_id("alice");
  change.set_user_role(yorngrpc::UR_ADMIN);
  yorngrpc::ChangeUserReply changed;
  const grpc::Status change_status = Admin()->ChangeUser(As("admin", admin_key_).get(), change, &changed);
  ASSERT_TRUE(change_status.ok()) << change_status.error_message();
  EXPECT_EQ(changed.user().spec().user_role(), yorngrpc::UR_ADMIN);
  // Listing again shows that the role was stored and not merely echoed in the reply.
  EXPECT_EQ(ListUsers(), (std::vector<std::string>{"admin:UR_ADMIN", "alice:UR_ADMIN"}));

  yorngrpc::RemoveUserRequest remove;
  remove.set_user_id("alice");
  yorngrpc::RemoveUserReply removed;
  const grpc::Status remove_status = Admin()->RemoveUser(As("admin", admin_key_).get(), remove, &removed);
  ASSERT_TRUE(remove_status.ok()) << remove_status.error_message();
  // Both files must go with the user.
  EXPECT_FALSE(std::filesystem::exists(work() / "qavo-certs/users/alice.cert"));
  EXPECT_FALSE(std::filesystem::exists(work() / "qavo-certs/users/alice.key"));
  EXPECT_EQ(ListUsers(), (std::vector<std::string>{"admin:UR_ADMIN"}));

  const yorngrpc::CreateUserReply again = CreateUser("alice");
  EXPECT_EQ(again.user_id(), "alice");
  // A new key is needed for the same identifier, or whoever held the removed user's key would be
  // let in again.
  EXPECT_NE(again.access_key(), created.access_key());
  const grpc::Status back = UserCall("alice", again.access_key());
  EXPECT_TRUE(back.ok()) << back.error_message();
  // UserCall loads the files now under users/alice, the same as in the accepted call above, so
  // only the old key can cause this refusal.
  EXPECT_EQ(UserCall("alice", created.access_key()).error_code(), grpc::StatusCode::PERMISSION_DENIED);
}

TEST_F(ServerUsersTest, UserRefusalsReachTheClientWithTheirCodes) {
  // The calls are stored as functions and run in the loop below, so that each runs under the trace
  // of its own name.
  struct Case {
    std::string name;
    std::function<grpc::Status()> call;
    grpc::StatusCode code;
    std::string message;
  };
  // Must come before the table runs: one case creates bob a second time, and another calls with
  // his key and certificate.
  const std::string bob_key = CreateUser("bob").access_key();
  const Case cases[] = {
      {"blank identifier",
       [&] {
         yorngrpc::CreateUserRequest request;
         // Only blanks, so trimming leaves an empty identifier, which the expected message quotes
         // as "".
         request.mutable_user()->set_id("  ");
         yorngrpc::CreateUserReply reply;
         return Admin()->CreateUser(As("admin", admin_key_).get(), request, &reply);
       },
       grpc::StatusCode::INVALID_ARGUMENT, "user \"\" is invalid"},
      {"existing user",
       [&] {
         yorngrpc::CreateUserRequest request;
         request.mutable_user()->set_id("bob");
         request.mutable_user()->mutable_spec();
         yorngrpc::CreateUserReply reply;
         return Admin()->CreateUser(As("admin", admin_key_).get(), request, &reply);
       },
       grpc::StatusCode::ALREADY_EXISTS, "can't insert user \"bob\": user \"bob\" already exists"},
      {"removing oneself",
       [&] {
         yorngrpc::RemoveUserRequest request;
         // The leading blank checks that the identifier is trimmed before it is compared with the
         // caller's; compared as sent, " admin" would not match "admin".
         request.set_user_id(" admin");
         yorngrpc::RemoveUserReply reply;
         return Admin()->RemoveUser(As("admin", admin_key_).get(), request, &reply);
       },
       grpc::StatusCode::PERMISSION_DENIED, "permission denied: can't remove own user"},
      {"removing an unknown user",
       [&] {
         yorngrpc::RemoveUserRequest request;
         request.set_user_id("zz");
         yorngrpc::RemoveUserReply reply;
         return Admin()->RemoveUser(As("admin", admin_key_).get(), request, &reply);
       },
       grpc::StatusCode::NOT_FOUND, "user \"zz\" is unknown"},
      {"a user lists users",
       [&] {
         // bob's certificate and key are both valid, so he gets past authentication and is refused
         // for his role.
         const auto channel = Tls(SocketTarget(), Certs("users/bob.cert"), Certs("users/bob.key"));
         yorngrpc::ListUsersReply reply;
         return yorngrpc::AdminService::NewStub(channel)->ListUsers(As("bob", bob_key).get(), {}, &reply);
       },
       grpc::StatusCode::PERMISSION_DENIED, "access denied: user \"bob\" is not authorized to call admin APIs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const grpc::Status status = c.call();
    // EXPECT rather than ASSERT, so one wrong refusal doesn't hide the cases after it.
    EXPECT_EQ(status.error_code(), c.code);
    EXPECT_EQ(status.error_message(), c.message);
  }
  // The refused calls changed nothing: no user with a blank identifier, the administrator still
  // there, and bob with his first role.
  EXPECT_EQ(ListUsers(), (std::vector<std::string>{"admin:UR_ADMIN", "bob:UR_USER"}));
}

}  // namespace
}  // namespace qavo::test
