/*
 * Issues, loads and removes the key pairs of a certificate tree and keeps two in-memory tables of
 * identifiers in step with the files. An issue runs in a fixed order: check the identifier,
 * generate in memory, write through a NewFiles, sync, enter the table, then Keep. A return before
 * Keep leaves the NewFiles unkept, and the files it created go away with it. Loading fills the
 * same tables from the names found on disk, so a duplicate there fails just as a second issue
 * would.
 */
#include "security/credentials_manager.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/error/path_error.h"
#include "base/os/folder.h"
#include "base/os/join_path.h"
#include "base/os/read_file.h"
#include "base/text/quote.h"
#include "model/error_builders.h"
#include "security/cert_file_listing.h"
#include "security/certificate_profile.h"
#include "security/key_pair_files.h"
#include "security/pem_files.h"
#include "security/server_tls_credentials.h"
#include "security/tree_paths.h"

namespace qavo {
namespace {

// `prefix` followed by the cause's text, wrapping the cause.
Error WrapWith(std::string prefix, const Error& cause) { return Error::Wrap(prefix + cause.message(), cause); }

}  // namespace

CredentialsManager::CredentialsManager(std::string certs_dir, TLSInfo qavo_root_ca, TLSInfo yorn_root_ca)
    : certs_dir_(std::move(certs_dir)),
      qavo_root_ca_(std::move(qavo_root_ca)),
      yorn_root_ca_(std::move(yorn_root_ca)) {}

std::string CredentialsManager::FolderPath(std::string_view folder) const { return JoinPath({certs_dir_, folder}); }

Result<CredentialsManagerPtr> InitCredentialsManager(const std::string& certs_dir, std::string_view server_name) {
  // Comes before the first EnsureFolder, so a refused name leaves no folder behind.
  if (auto usable = CheckFileIdentifier("server", server_name); !usable) return Fail(usable.error());
  const std::string server_folder = JoinPath({certs_dir, kServerFolder});
  const std::string agent_server_folder = JoinPath({certs_dir, kAgentServerFolder});
  // The folders that hold a folder made here, to be flushed with the files.
  std::vector<std::string> changed_parents;
  // The order matters: certs_dir is the parent of the other four and has to exist before them.
  for (const std::string& folder : {certs_dir, server_folder, JoinPath({certs_dir, kUsersFolder}), agent_server_folder,
                                    JoinPath({certs_dir, kAgentClientFolder})}) {
    auto created = EnsureFolder(folder);
    if (!created) return Fail(created.error());
    // A new folder's entry is stored in its parent, so the parent is what must be flushed: for
    // certs/server that is certs/server/.., which is certs. A tree made from nothing lists the
    // parent of certs once and certs four times; the repeats only cost extra flushes.
    if (*created) changed_parents.push_back(JoinPath({folder, ".."}));
  }

  NewFiles files;
  auto qavo_root_ca = GenerateRootCACertificate(kQavoCAName);
  if (!qavo_root_ca) return Fail(WrapWith("failed to generate root CA for qavo : ", qavo_root_ca.error()));
  // The client-facing authority is written first, so a run over an existing tree stops here,
  // before the agent-facing authority is generated.
  if (auto written = writeTLSInfoToFiles(files, kQavoCAName, *qavo_root_ca, server_folder); !written) {
    return Fail(written.error());
  }
  auto yorn_root_ca = GenerateRootCACertificate(kYornCAName);
  if (!yorn_root_ca) return Fail(WrapWith("failed to generate root CA for yorn : ", yorn_root_ca.error()));
  if (auto written = writeTLSInfoToFiles(files, kYornCAName, *yorn_root_ca, agent_server_folder); !written) {
    return Fail(written.error());
  }

  // The constructor is private and open to this function as a friend; std::make_unique could not
  // call it. Both local authorities are moved from here, so later signing has to go through the
  // manager's members.
  CredentialsManagerPtr manager(new CredentialsManager(certs_dir, std::move(*qavo_root_ca), std::move(*yorn_root_ca)));
  if (auto added = manager->addController(files, server_name); !added) return Fail(added.error());
  if (auto synced = files.Sync(); !synced) return Fail(synced.error());
  for (const std::string& parent : changed_parents) {
    auto folder = Folder::Open(parent);
    if (!folder) return Fail(folder.error());
    if (auto synced = folder->Sync(); !synced) return Fail(synced.error());
  }
  // Comes after the last step that can fail. Any earlier return drops the files but leaves the
  // folders, which a new run accepts as they are.
  files.Keep();
  return manager;
}

Result<CredentialsManagerPtr> NewCredentialsManager(const std::string& certs_dir, std::string_view server_name) {
  if (auto usable = CheckFileIdentifier("server", server_name); !usable) return Fail(usable.error());
  const std::string server_folder = JoinPath({certs_dir, kServerFolder});
  auto qavo_root_ca = readTLSInfoFromFiles(kQavoCAName, server_folder);
  if (!qavo_root_ca) return Fail(qavo_root_ca.error());
  auto yorn_root_ca = readTLSInfoFromFiles(kYornCAName, JoinPath({certs_dir, kAgentServerFolder}));
  if (!yorn_root_ca) return Fail(yorn_root_ca.error());
  // The pair is read only to prove that it loads; the result is dropped, and
  // CreateQavoServerTLSCredentials goes back to the disk.
  if (auto server = readTLSInfoFromFiles(server_name, server_folder); !server) return Fail(server.error());

  CredentialsManagerPtr manager(new CredentialsManager(certs_dir, std::move(*qavo_root_ca), std::move(*yorn_root_ca)));

  const std::string users_folder = manager->FolderPath(kUsersFolder);
  auto users = listCertFileNames(users_folder);
  if (!users) return Fail(users.error());
  // The listing walks subfolders too but yields bare names. A file users/old/zed.cert gives "zed",
  // which is then opened as users/zed.cert and fails the load if that is absent.
  for (const std::string& user : *users) {
    // Only the presence of a user's certificate matters; its key stays on disk.
    auto read = ReadFile(JoinPath({users_folder, user + std::string(kCertificateExtension)}));
    if (!read) {
      return Fail(WrapWith(fmt::format("failed to read TLS credentials for the user {}: ", Quote(user)), read.error()));
    }
    // Fails when two folders hold the same file name, as with users/alice.cert and
    // users/old/alice.cert.
    if (auto added = manager->addUserCertificate(UserID(user)); !added) return Fail(added.error());
  }

  const std::string agents_folder = manager->FolderPath(kAgentClientFolder);
  auto agents = listCertFileNames(agents_folder);
  if (!agents) return Fail(agents.error());
  for (const std::string& agent : *agents) {
    // Unlike a user, an agent needs its whole client pair here: a missing key fails the load.
    // Agents are found through the client folder alone.
    if (auto read = readTLSInfoFromFiles(agent, agents_folder); !read) {
      return Fail(
          WrapWith(fmt::format("failed to read TLS credentials for the agent {}: ", Quote(agent)), read.error()));
    }
    if (auto added = manager->addAgentTLSInfo(AgentID(agent)); !added) return Fail(added.error());
  }
  return manager;
}

// Leaves Sync and Keep to the caller, so the controller's pair is kept or dropped together with
// the authorities in the same NewFiles.
Result<void> CredentialsManager::addController(NewFiles& files, std::string_view server_name) const {
  auto server = GenerateServerCertificate(server_name, qavo_root_ca_);
  if (!server) {
    return Fail(WrapWith(fmt::format("failed to generate TLS certificate for the server {}: ", Quote(server_name)),
                         server.error()));
  }
  return writeTLSInfoToFiles(files, server_name, *server, FolderPath(kServerFolder));
}

Result<void> CredentialsManager::AddUser(const UserID& user) {
  const std::string& user_id = user.String();
  if (auto usable = CheckFileIdentifier("user", user_id); !usable) return usable;
  auto client = GenerateClientCertificate(user_id, qavo_root_ca_);
  if (!client) {
    return Fail(WrapWith(fmt::format("failed to generate TLS certificate for the client {}: ", Quote(user_id)),
                         client.error()));
  }
  NewFiles files;
  if (auto written = writeTLSInfoToFiles(files, user_id, *client, FolderPath(kUsersFolder)); !written) return written;
  if (auto synced = files.Sync(); !synced) return synced;
  // Entered only after the sync, so a failed flush leaves no table entry and the user can be
  // issued again. A second issue usually stops earlier, at the existing certificate file.
  if (auto added = addUserCertificate(user); !added) return added;
  files.Keep();
  return {};
}

Result<void> CredentialsManager::RemoveUser(const UserID& user) {
  const std::string& user_id = user.String();
  // Without this check a name such as "../server/qavo-ca" would lead unlinkat out of the users
  // folder to the authority's own files.
  if (!CheckFileIdentifier("user", user_id)) return {};
  auto folder = Folder::Open(FolderPath(kUsersFolder));
  if (!folder) return Fail(folder.error());
  bool removed = false;
  // The certificate goes first. If removing the key then fails, the leftover key is not listed as
  // a user on the next load, and a repeated call passes over the missing certificate and tries the
  // key again.
  for (std::string_view extension : {kCertificateExtension, kKeyExtension}) {
    const std::string name = user_id + std::string(extension);
    if (::unlinkat(folder->descriptor(), name.c_str(), 0) == 0) {
      removed = true;
    } else if (errno != ENOENT) {
      return Fail(PathError("remove", folder->PathOf(name), errno));
    }
  }
  if (removed) {
    if (auto synced = folder->Sync(); !synced) return synced;
  }
  std::lock_guard lock(mutex_);
  // Reached only when neither file is left, so an error above keeps the user in the table. Erasing
  // an absent user does nothing.
  users_.erase(user);
  return {};
}

Result<void> CredentialsManager::AddYornAgent(const AgentID& agent) {
  const std::string& agent_id = agent.String();
  if (auto usable = CheckFileIdentifier("agent", agent_id); !usable) return usable;
  auto server = GenerateServerCertificate(agent_id, yorn_root_ca_);
  if (!server) {
    return Fail(WrapWith(fmt::format("failed to generate server TLS certificate for the agent {}: ", Quote(agent_id)),
                         server.error()));
  }
  // Both certificates are generated before the first file is written, so a failure to generate
  // touches nothing on disk.
  auto client = GenerateClientCertificate(agent_id, yorn_root_ca_);
  if (!client) {
    return Fail(WrapWith(fmt::format("failed to generate TLS client certificate for the agent {} : ", Quote(agent_id)),
                         client.error()));
  }
  // One NewFiles covers both pairs: a failure in the client folder also removes the server pair
  // already written.
  NewFiles files;
  if (auto written = writeTLSInfoToFiles(files, agent_id, *server, FolderPath(kAgentServerFolder)); !written) {
    return written;
  }
  if (auto written = writeTLSInfoToFiles(files, agent_id, *client, FolderPath(kAgentClientFolder)); !written) {
    return written;
  }
  if (auto synced = files.Sync(); !synced) return synced;
  if (auto added = addAgentTLSInfo(agent); !added) return added;
  files.Keep();
  return {};
}

Result<std::shared_ptr<grpc::ServerCredentials>> CredentialsManager::CreateQavoServerTLSCredentials(
    std::string_view server_name) const {
  if (auto usable = CheckFileIdentifier("server", server_name); !usable) return Fail(usable.error());
  // Takes no lock, since it uses only certs_dir_, which is const.
  return LoadServerTLSCredentials(certs_dir_, server_name);
}

Result<void> CredentialsManager::addUserCertificate(const UserID& user) {
  std::lock_guard lock(mutex_);
  // insert reports false in second when the identifier is already there, which makes test and
  // entry one step under the lock. The mutex is not recursive, so a caller must not hold it.
  if (!users_.insert(user).second) return Fail(ErrUserAlreadyExists(user));
  return {};
}

Result<void> CredentialsManager::addAgentTLSInfo(const AgentID& agent) {
  std::lock_guard lock(mutex_);
  if (!agents_.insert(agent).second) return Fail(ErrAgentAlreadyExists(agent));
  return {};
}

}  // namespace qavo
