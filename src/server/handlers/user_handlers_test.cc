// The user handlers against a real store: what is stored and replied, the
// access key handed out once, the refusals with their texts and kinds, and
// in secure mode the user's certificate files, which come and go with the
// stored user, also when a removal is cut short.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "model/error_kinds.h"
#include "qavoadmin.pb.h"
#include "qavouser.pb.h"
#include "security/access_key.h"
#include "security/user_certificates.h"
#include "testing/process/file_testing.h"
#include "testing/server/server_handler_testing.h"

namespace qavo {
namespace {

namespace fs = std::filesystem;
using test::ExpectFailure;

// Allocations a, b and c of agents a1, a2 and a3 of cluster c1; the
// administrator "admin" and the user "u1" of allocations a and b, b its
// default.
constexpr char kUsersWorld[] = R"({
  "Version": 6,
  "Agents": {"a1": {"Spec": {"host": "h1", "port": 1}}, "a2": {"Spec": {"host": "h2", "port": 1}},
             "a3": {"Spec": {"host": "h3", "port": 1}}},
  "Clusters": {"c1": {"Spec": {"qcu_link_domains": [{"qcus": [{"agent_id": "a1"}, {"agent_id": "a2"},
                                                              {"agent_id": "a3"}]}]}}},
  "Partitions": {"a": {}, "b": {}, "c": {}},
  "Allocations": {"a": {"Spec": {"cluster_id": "c1", "agent_ids": ["a1"]}},
                  "b": {"Spec": {"cluster_id": "c1", "agent_ids": ["a2"]}},
                  "c": {"Spec": {"cluster_id": "c1", "agent_ids": ["a3"]}}},
  "Users": {"admin": {"Spec": {"user_role": 1}},
            "u1": {"Spec": {"allocation_ids": ["a", "b"], "user_role": 2, "default_allocation_id": "b"},
                   "AccessKeyHash": "aGIfmZ8tAd51WN=="}}
})";

// The request has a specification even when no allocation is given, because mutable_spec creates
// it; CreateUser therefore gets past its check for a missing one. An empty default allocation
// reads the same as one never set, which makes CreateUser choose the first allocation listed.
yorngrpc::CreateUserRequest NewUser(const std::string& id, std::vector<std::string> allocations = {},
                                    std::string default_allocation = "") {
  yorngrpc::CreateUserRequest request;
  request.mutable_user()->set_id(id);
  yorngrpc::UserSpec& spec = *request.mutable_user()->mutable_spec();
  spec.set_user_role(yorngrpc::UR_USER);
  for (std::string& allocation : allocations) spec.add_allocation_ids(std::move(allocation));
  spec.set_default_allocation_id(std::move(default_allocation));
  return request;
}

// Copies the repeated field in its stored order, so that it can be compared with a plain vector
// and an order mismatch counts as a difference.
std::vector<std::string> Allocations(const yorngrpc::UserSpec& spec) {
  return {spec.allocation_ids().begin(), spec.allocation_ids().end()};
}

class UserHandlersTest : public test::HandlerTest {
 protected:
  void SetUp() override {
    HandlerTest::SetUp();
    SetState(kUsersWorld);
  }

  // Fatal assertions need a function that returns void, so this one records a failure and goes on.
  // An unknown user then yields an empty state instead of reading a result that holds none; its
  // spec is unset, so callers that dereference it count on the user being there.
  UserState Stored(const std::string& id) {
    Result<UserState> user = store().GetUser(UserID(id));
    EXPECT_TRUE(user) << user.error().message();
    return user ? *user : UserState{};
  }
};

TEST_F(UserHandlersTest, CreateUserStoresTheTrimmedUserAndHandsOutAKeyThatVerifies) {
  // The list is given as b, a on purpose: the default comes from the request's order and the
  // stored list is sorted, so the two rules give different first entries.
  const auto reply = server().CreateUser(Context::Background(), NewUser("  bob\t", {"b", "a"}));
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(reply->user_id(), "bob");
  // The first allocation as the request lists it became the default; the
  // list is stored and replied sorted.
  EXPECT_EQ(Allocations(reply->spec()), (std::vector<std::string>{"a", "b"}));
  // CreateUser takes the first entry, b, before it inserts the user. Taken after the store had
  // sorted the list, it would have been a.
  EXPECT_EQ(reply->spec().default_allocation_id(), "b");
  EXPECT_EQ(reply->spec().user_role(), yorngrpc::UR_USER);

  const UserState stored = Stored("bob");
  EXPECT_EQ(stored.spec->default_allocation_id(), "b");
  EXPECT_TRUE(AccessKeyMatchesHash(stored.access_key_hash, AccessKey(reply->access_key())));
  // One extra character must break the match; otherwise the check above would also pass with a
  // comparison that accepts everything.
  EXPECT_FALSE(AccessKeyMatchesHash(stored.access_key_hash, AccessKey(reply->access_key() + "x")));
  // Only the hash is stored, and no record holds the key.
  EXPECT_EQ(StateBytes().find(reply->access_key()), std::string::npos);
  EXPECT_EQ(LogText().find(reply->access_key()), std::string::npos);
}

TEST_F(UserHandlersTest, CreateUserKeepsAGivenDefaultAllocation) {
  // The default is b while the list starts with a, so a default that was kept can be told from one
  // derived from the first entry.
  const auto reply = server().CreateUser(Context::Background(), NewUser("bob", {"a", "b"}, "b"));
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(reply->spec().default_allocation_id(), "b");
}

TEST_F(UserHandlersTest, CreateUserRefusals) {
  yorngrpc::CreateUserRequest no_spec;
  // Setting only the identifier leaves the specification absent, which is not the same as an empty
  // one.
  no_spec.mutable_user()->set_id("bob");
  struct Case {
    std::string name;
    yorngrpc::CreateUserRequest request;
    std::string message;
    const ErrorKind* kind;
  };
  // The identifier is checked before the specification, so the request with no user at all, which
  // lacks both, is refused for its identifier. The blanks around u1 are trimmed before the
  // insertion, so it collides with the stored u1. The unknown allocation is refused by the store,
  // after the handler's own checks have passed.
  const Case cases[] = {
      {"blank identifier", NewUser(" \t "), "user \"\" is invalid", &ErrEntityIsInvalid},
      {"no user at all", yorngrpc::CreateUserRequest(), "user \"\" is invalid", &ErrEntityIsInvalid},
      {"no definition", no_spec, "invalid argument: no user's specification specified in the request",
       &ErrInvalidArgument},
      {"existing user", NewUser(" u1 "), "can't insert user \"u1\": user \"u1\" already exists",
       &ErrEntityAlreadyExists},
      {"unknown allocation", NewUser("bob", {"a", "zz"}), "can't insert user \"bob\": allocation \"zz\" is unknown",
       &ErrEntityIsNotFound},
  };
  const std::string before = StateBytes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectFailure(server().CreateUser(Context::Background(), c.request), c.message, c.kind);
    // Compared after each case, so a refusal that left a partial record behind is reported under
    // its own name.
    EXPECT_EQ(StateBytes(), before);
  }
}

TEST_F(UserHandlersTest, CreateUserInSecureModeIssuesTheUsersCertificate) {
  // CreateUser doesn't read the caller from the metadata, so a context without one will do even in
  // secure mode.
  ASSERT_TRUE(server(true, &Credentials()).CreateUser(Context::Background(), NewUser("bob")));
  EXPECT_TRUE(fs::exists(Certs("users/bob.cert")));
  EXPECT_TRUE(fs::exists(Certs("users/bob.key")));
}

TEST_F(UserHandlersTest, ACertificateThatCannotBeIssuedTakesTheStoredUserBack) {
  Server& secure = server(true, &Credentials());
  // Certificate files are never overwritten, so a key file already in place makes issuing fail. By
  // then the user's record is stored, which brings the handler to the step that takes it back.
  test::WriteFile(Certs("users/bob.key"), "left behind");
  ExpectFailure(secure.CreateUser(Context::Background(), NewUser("bob")),
                "failed to open file \"" + Certs("users/bob.key") + "\" for writing : open " + Certs("users/bob.key") +
                    ": file exists",
                nullptr);
  ExpectFailure(store().GetUser(UserID("bob")), "user \"bob\" is unknown", &ErrEntityIsNotFound);
  // The failed attempt neither replaces nor deletes the file it ran into, and it leaves no
  // certificate without a matching key.
  EXPECT_EQ(test::ReadFile(Certs("users/bob.key")), "left behind");
  EXPECT_FALSE(fs::exists(Certs("users/bob.cert")));
}

TEST_F(UserHandlersTest, SecureModeWithoutCredentialsManagerStoresNoUser) {
  // The handler notices the missing manager only after it has stored the user, so this too passes
  // through the removal of the record. The error is made from plain text, hence no kind.
  ExpectFailure(server(true, nullptr).CreateUser(Context::Background(), NewUser("bob")),
                "credentials manager not found, please contact administrator", nullptr);
  ExpectFailure(store().GetUser(UserID("bob")), "user \"bob\" is unknown", &ErrEntityIsNotFound);
}

TEST_F(UserHandlersTest, ARemovedUserCanBeCreatedAgainInSecureMode) {
  Server& secure = server(true, &Credentials());
  const auto first = secure.CreateUser(Context::Background(), NewUser("bob"));
  ASSERT_TRUE(first) << first.error().message();
  // Kept in memory because the removal deletes the file, and the second certificate has to be
  // compared with the first.
  const std::string first_certificate = test::ReadFile(Certs("users/bob.cert"));

  // The caller must be someone other than bob, as users can't remove themselves. The blanks around
  // the name are trimmed, so both the files and the record of bob are found.
  ASSERT_TRUE(secure.RemoveUser(CallBy("admin"), [] {
    yorngrpc::RemoveUserRequest request;
    request.set_user_id(" bob ");
    return request;
  }()));
  EXPECT_FALSE(fs::exists(Certs("users/bob.cert")));
  EXPECT_FALSE(fs::exists(Certs("users/bob.key")));

  const auto second = secure.CreateUser(Context::Background(), NewUser("bob"));
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_NE(second->access_key(), first->access_key());
  // A different certificate shows that the second creation issued a new one and did not pick up an
  // old file.
  EXPECT_NE(test::ReadFile(Certs("users/bob.cert")), first_certificate);
  EXPECT_TRUE(AccessKeyMatchesHash(Stored("bob").access_key_hash, AccessKey(second->access_key())));
}

// The users' certificates of a server stopped while a removal removes a
// user's files: just before the files go, or just after. Nothing of the
// removal after that point happens (the step fails, and the handler stops
// at its first failure). Once `stop` is cleared the server runs again.
class StoppedDuringFileRemoval final : public UserCertificates {
 public:
  enum class Stop { kNone, kBeforeTheFilesGo, kAfterTheFilesWent };

  // Keeps a reference only, so the wrapped certificates must outlive this object.
  explicit StoppedDuringFileRemoval(UserCertificates& tree) : tree_(tree) {}

  // Creation is not affected by the stop, so a test can create users whatever value is set.
  Result<void> AddUser(const UserID& user) override { return tree_.AddUser(user); }
  // With either kind of stop the result is a failure, at which the handler returns before it
  // deletes the stored record. What differs is whether the files are still there: kept for
  // kBeforeTheFilesGo, gone for kAfterTheFilesWent.
  Result<void> RemoveUser(const UserID& user) override {
    if (stop == Stop::kNone) return tree_.RemoveUser(user);
    if (stop == Stop::kAfterTheFilesWent) {
      EXPECT_TRUE(tree_.RemoveUser(user));
    }
    return Fail(Error("server stopped"));
  }

  // Public so that the test can change it between calls. The server holds a pointer to this same
  // object, so a new value takes effect without another server.
  Stop stop = Stop::kNone;

 private:
  UserCertificates& tree_;
};

TEST_F(UserHandlersTest, ARemovalCutShortLeavesANameThatCanBeRemovedAndCreatedAgain) {
  using Stop = StoppedDuringFileRemoval::Stop;
  StoppedDuringFileRemoval certificates(Credentials());
  Server& secure = server(true, &certificates);
  const struct {
    std::string user;
    Stop stop;
  } cases[] = {{"before", Stop::kBeforeTheFilesGo}, {"after", Stop::kAfterTheFilesWent}};
  // Each case has its own user name, so files left by the first can't influence the second.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    yorngrpc::RemoveUserRequest removal;
    removal.set_user_id(c.user);
    ASSERT_TRUE(secure.CreateUser(Context::Background(), NewUser(c.user)));
    certificates.stop = c.stop;
    // The record is still stored after this failure, and that is what allows the removal to be
    // repeated.
    ASSERT_FALSE(secure.RemoveUser(CallBy("admin"), removal));

    certificates.stop = Stop::kNone;
    // For "before" this deletes both files and the record. For "after" the files are already gone,
    // and their absence must not count as an error, or the record could never be removed.
    const auto removed = secure.RemoveUser(CallBy("admin"), removal);
    ASSERT_TRUE(removed) << removed.error().message();
    ExpectFailure(store().GetUser(UserID(c.user)), "user \"" + c.user + "\" is unknown", &ErrEntityIsNotFound);
    EXPECT_FALSE(fs::exists(Certs("users/" + c.user + ".cert")));
    EXPECT_FALSE(fs::exists(Certs("users/" + c.user + ".key")));
    const auto created = secure.CreateUser(Context::Background(), NewUser(c.user));
    ASSERT_TRUE(created) << created.error().message();
    EXPECT_TRUE(fs::exists(Certs("users/" + c.user + ".key")));
  }
}

TEST_F(UserHandlersTest, RemovingAnIdentifierRemovesCertificateFilesLeftWithoutAStoredUser) {
  Server& secure = server(true, &Credentials());
  ASSERT_TRUE(secure.CreateUser(Context::Background(), NewUser("bob")));
  // Deletes the record behind the handler's back, which leaves files without a user, a state in
  // which creating bob again would fail on the existing files.
  ASSERT_TRUE(store().DeleteUser(UserID("bob")));
  yorngrpc::RemoveUserRequest removal;
  removal.set_user_id("bob");
  // The files are removed first and the record second, so the call reports an unknown user
  // although it has done the useful part, as the checks below show.
  ExpectFailure(secure.RemoveUser(CallBy("admin"), removal), "user \"bob\" is unknown", &ErrEntityIsNotFound);
  EXPECT_FALSE(fs::exists(Certs("users/bob.cert")));
  EXPECT_FALSE(fs::exists(Certs("users/bob.key")));
  EXPECT_TRUE(secure.CreateUser(Context::Background(), NewUser("bob")));
}

TEST_F(UserHandlersTest, RemoveUserRefusals) {
  struct Case {
    std::string name;
    Context ctx;
    std::string target;
    std::string message;
    const ErrorKind* kind;
  };
  // Both sides of the comparison with the caller are trimmed, so blanks in the request or in the
  // metadata don't get around the rule. The case without a caller names u1, who exists and could
  // be removed, so only the missing metadata can be the reason for its refusal.
  const Case cases[] = {
      {"own identifier", CallBy("admin"), " admin ", "permission denied: can't remove own user",
       &ErrEntityPermissionDenied},
      {"own identifier, blanks in the metadata", CallBy(" admin\t"), "admin",
       "permission denied: can't remove own user", &ErrEntityPermissionDenied},
      {"unknown user", CallBy("admin"), "zz", "user \"zz\" is unknown", &ErrEntityIsNotFound},
      {"no caller", Context::Background(), "u1", "invalid argument: can't get metadata in GRPC request",
       &ErrInvalidArgument},
  };
  const std::string before = StateBytes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    yorngrpc::RemoveUserRequest request;
    request.set_user_id(c.target);
    ExpectFailure(server().RemoveUser(c.ctx, request), c.message, c.kind);
    EXPECT_EQ(StateBytes(), before);
  }
}

TEST_F(UserHandlersTest, ChangeUserAppliesEveryStepOrNothing) {
  struct Case {
    std::string name;
    yorngrpc::UserRole role;
    std::vector<std::string> add;
    std::vector<std::string> remove;
    std::string default_allocation;
    // The stored allocations and default afterwards, or the refusal.
    std::vector<std::string> allocations;
    // Compared only when the change succeeds; the refused cases leave it and the list empty.
    std::string stored_default;
    std::string refusal;
    // Last and defaulted, so the successful cases can end at their empty refusal.
    const ErrorKind* kind = nullptr;
  };
  // Additions come first, then removals, then the default. Adding and removing c thus goes from a,
  // b to a, b, c and back to a, b, whereas removing c alone is refused. Adding c twice fails at
  // the second, since the first is already in the list. Making a the default while removing it
  // fails, as the list is by then only b. Removing b leaves b as the default, because removals
  // don't touch that field.
  const Case cases[] = {
      {"add one", yorngrpc::UR_UNDEFINED, {"c"}, {}, "", {"a", "b", "c"}, "b", ""},
      {"empty entries are skipped", yorngrpc::UR_UNDEFINED, {"", "c"}, {""}, "", {"a", "b", "c"}, "b", ""},
      {"remove the default keeps it", yorngrpc::UR_UNDEFINED, {}, {"b"}, "", {"a"}, "b", ""},
      {"add and remove one the user lacks", yorngrpc::UR_UNDEFINED, {"c"}, {"c"}, "", {"a", "b"}, "b", ""},
      {"new default", yorngrpc::UR_UNDEFINED, {"c"}, {}, "c", {"a", "b", "c"}, "c", ""},
      {"add one the user has",
       yorngrpc::UR_UNDEFINED,
       {"a"},
       {},
       "",
       {},
       "",
       "invalid argument: user \"u1\" is already assigned to allocation \"a\"",
       &ErrInvalidArgument},
      {"add one the user has, removing another",
       yorngrpc::UR_UNDEFINED,
       {"b"},
       {"a"},
       "",
       {},
       "",
       "invalid argument: user \"u1\" is already assigned to allocation \"b\"",
       &ErrInvalidArgument},
      {"add one twice",
       yorngrpc::UR_UNDEFINED,
       {"c", "c"},
       {},
       "",
       {},
       "",
       "invalid argument: user \"u1\" is already assigned to allocation \"c\"",
       &ErrInvalidArgument},
      {"remove one the user lacks",
       yorngrpc::UR_ADMIN,
       {},
       {"c"},
       "",
       {},
       "",
       "permission denied: user \"u1\" is not assigned to allocation \"c\"",
       &ErrEntityPermissionDenied},
      {"default the user lacks",
       yorngrpc::UR_UNDEFINED,
       {},
       {},
       "c",
       {},
       "",
       "permission denied: user \"u1\" is not assigned to allocation \"c\"",
       &ErrEntityPermissionDenied},
      {"default just removed",
       yorngrpc::UR_UNDEFINED,
       {},
       {"a"},
       "a",
       {},
       "",
       "permission denied: user \"u1\" is not assigned to allocation \"a\"",
       &ErrEntityPermissionDenied},
      {"unknown allocation",
       yorngrpc::UR_UNDEFINED,
       {"zz"},
       {},
       "",
       {},
       "",
       "allocation \"zz\" is unknown",
       &ErrEntityIsNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts again from allocations a and b with default b; without this the c added by
    // one case would make the next addition of c fail.
    SetState(kUsersWorld);
    const std::string before = StateBytes();
    yorngrpc::ChangeUserRequest request;
    request.set_user_id(" u1 ");
    request.set_user_role(c.role);
    for (const std::string& allocation : c.add) request.add_add_allocation_ids(allocation);
    for (const std::string& allocation : c.remove) request.add_remove_allocation_ids(allocation);
    request.set_default_allocation_id(c.default_allocation);
    const auto reply = server().ChangeUser(Context::Background(), request);
    // An empty refusal text marks a case that must succeed.
    if (!c.refusal.empty()) {
      ExpectFailure(reply, c.refusal, c.kind);
      // The handler edits a copy and writes it once at the end, so a refusal midway stores
      // nothing. The case that removes c also asks for the administrator role, which is set in the
      // copy before the refusal and must not show up here.
      EXPECT_EQ(StateBytes(), before);
      continue;
    }
    ASSERT_TRUE(reply) << reply.error().message();
    // The reply repeats the identifier as the request wrote it, blanks included, while the lookup
    // uses the trimmed one. CreateUser, in contrast, replies with the trimmed identifier.
    EXPECT_EQ(reply->user().id(), " u1 ");
    EXPECT_EQ(Allocations(reply->user().spec()), c.allocations);
    EXPECT_EQ(reply->user().spec().default_allocation_id(), c.stored_default);
    const UserState stored = Stored("u1");
    EXPECT_EQ(Allocations(*stored.spec), c.allocations);
    EXPECT_EQ(stored.spec->default_allocation_id(), c.stored_default);
    // An undefined role keeps the role; the key stays the same.
    EXPECT_EQ(stored.spec->user_role(), yorngrpc::UR_USER);
    // The whole state is read, changed and written back, so the hash travels along; an update
    // built from the specification alone would lose it.
    EXPECT_EQ(stored.access_key_hash, "hash-of-u1");
  }
}

TEST_F(UserHandlersTest, ChangeUserSetsTheRoleAndRefusesAnUnknownUser) {
  yorngrpc::ChangeUserRequest request;
  request.set_user_id("u1");
  request.set_user_role(yorngrpc::UR_ADMIN);
  ASSERT_TRUE(server().ChangeUser(Context::Background(), request));
  EXPECT_TRUE(Stored("u1").IsAdmin());

  // The request still asks for the administrator role, but the handler looks the user up first and
  // returns before applying anything.
  request.set_user_id("zz");
  ExpectFailure(server().ChangeUser(Context::Background(), request), "user \"zz\" is unknown", &ErrEntityIsNotFound);
}

TEST_F(UserHandlersTest, ListUsersInIdentifierOrder) {
  ASSERT_TRUE(server().CreateUser(Context::Background(), NewUser("Zed")));
  ASSERT_TRUE(server().CreateUser(Context::Background(), NewUser("bob", {"c"})));
  const auto reply = server().ListUsers(Context::Background(), {});
  ASSERT_TRUE(reply) << reply.error().message();
  std::vector<std::string> ids;
  for (const yorngrpc::User& user : reply->users()) ids.push_back(user.id());
  // Identifiers compare byte by byte, and upper-case letters come before lower-case ones, so Zed
  // precedes admin. The order of creation plays no part: bob was added last and is third.
  EXPECT_EQ(ids, (std::vector<std::string>{"Zed", "admin", "bob", "u1"}));
  EXPECT_EQ(Allocations(reply->users(2).spec()), std::vector<std::string>{"c"});
  EXPECT_EQ(reply->users(3).spec().default_allocation_id(), "b");
}

TEST_F(UserHandlersTest, ChangeUserConfigNeedsACallerAndChangesNothing) {
  yorngrpc::ChangeUserConfigRequest request;
  // Asks for a while the stored default of u1 is b, so a handler that applied the request would
  // change the state bytes compared at the end.
  request.set_default_allocation_id("a");
  const std::string before = StateBytes();
  EXPECT_TRUE(server().ChangeUserConfig(CallBy("u1"), request));
  ExpectFailure(server().ChangeUserConfig(Context::Background(), request),
                "invalid argument: can't get metadata in GRPC request", &ErrInvalidArgument);
  EXPECT_EQ(StateBytes(), before);
}

}  // namespace
}  // namespace qavo
