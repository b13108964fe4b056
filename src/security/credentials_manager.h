// CredentialsManager owns the certificate tree that mutual TLS between the
// controller and its tools rests on. Below the certificate directory:
//
//   server/              qavo-ca.{cert,key}, the client-facing authority,
//                        and <server name>.{cert,key}, the controller's own
//   users/               <user id>.{cert,key}, one client certificate each
//   yorn-agents-server/  yorn-ca.{cert,key}, the agent-facing authority,
//                        and <agent id>.{cert,key}, agents' server certificates
//   yorn-agents-client/  <agent id>.{cert,key}, agents' client certificates
//
// Folders are created with mode 0700, files with mode 0600. The tree only
// grows: no file is ever overwritten, so creating a tree over an existing
// one fails at its first file. An operation reports success only once its
// files and the folders that hold them are flushed to stable storage. An
// operation that fails part-way removes the files it created (and only
// those), so it can simply be run again.
//
// Identifiers name files, so an identifier that is empty, "." or "..", or
// contains "/" or NUL is refused before anything is read or written.
//
// Thread-safety: every method may be called concurrently. One mutex guards
// the tables of issued certificates; keys, certificates and files are made
// outside it. Exclusive file creation keeps two issuers of one identifier
// from both succeeding.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "base/error/error.h"
#include "model/agent_id.h"
#include "model/identifiers.h"
#include "security/new_files.h"
#include "security/tls_info.h"
#include "security/user_certificates.h"

namespace grpc {
class ServerCredentials;
}  // namespace grpc

namespace qavo {

class CredentialsManager;
using CredentialsManagerPtr = std::unique_ptr<CredentialsManager>;

// Creates the tree below `certs_dir` (whose parent must exist) with both
// authorities and the certificate of the server `server_name`.
Result<CredentialsManagerPtr> InitCredentialsManager(const std::string& certs_dir, std::string_view server_name);

// Loads the tree below `certs_dir`: both authorities, the certificate of the
// server `server_name`, and the certificates issued to users and agents.
Result<CredentialsManagerPtr> NewCredentialsManager(const std::string& certs_dir, std::string_view server_name);

class CredentialsManager final : public UserCertificates {
 public:
  CredentialsManager(const CredentialsManager&) = delete;
  CredentialsManager& operator=(const CredentialsManager&) = delete;

  // Issues the user's client certificate, signed by the client-facing
  // authority, as users/<user id>.{cert,key}.
  Result<void> AddUser(const UserID& user) override;

  // Removes the user's certificate and key files, those that exist, and
  // forgets the user, so that AddUser may issue its identifier again. An
  // identifier that cannot name a file has no files: nothing to remove.
  // Fails with "remove <path>: <reason>" or "sync <folder>: <reason>".
  Result<void> RemoveUser(const UserID& user) override;

  // Issues the agent's server and client certificates, signed by the
  // agent-facing authority, into yorn-agents-server/ and yorn-agents-client/.
  Result<void> AddYornAgent(const AgentID& agent);

  // Server credentials for the controller's listeners from the tree on disk:
  // its certificate server/<server name>.{cert,key}; every client must
  // present a certificate that verifies against the client-facing authority.
  Result<std::shared_ptr<grpc::ServerCredentials>> CreateQavoServerTLSCredentials(std::string_view server_name) const;

 private:
  friend Result<CredentialsManagerPtr> InitCredentialsManager(const std::string&, std::string_view);
  friend Result<CredentialsManagerPtr> NewCredentialsManager(const std::string&, std::string_view);

  CredentialsManager(std::string certs_dir, TLSInfo qavo_root_ca, TLSInfo yorn_root_ca);

  // Issues the controller's certificate and writes it through `files`.
  Result<void> addController(NewFiles& files, std::string_view server_name) const;
  // Enter an identifier in its table; "user %q already exists" and
  // "agent %q already exists" when it is there.
  Result<void> addUserCertificate(const UserID& user);
  Result<void> addAgentTLSInfo(const AgentID& agent);

  std::string FolderPath(std::string_view folder) const;

  const std::string certs_dir_;
  // The authorities never change after construction.
  const TLSInfo qavo_root_ca_;
  const TLSInfo yorn_root_ca_;

  std::mutex mutex_;
  // Identifiers that hold a certificate; guarded by mutex_.
  std::set<UserID> users_;
  std::set<AgentID> agents_;
};

}  // namespace qavo
