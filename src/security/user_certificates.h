// UserCertificates is what the user handlers need of the certificate tree:
// a user's client certificate issued when the user is created, and its
// files removed when the user is removed, so that the identifier can be
// issued again. CredentialsManager implements it on the tree on disk.
//
// Thread-safety: implementations say; CredentialsManager's operations may
// run concurrently.
#pragma once

#include "base/error/error.h"
#include "model/identifiers.h"

namespace qavo {

class UserCertificates {
 public:
  virtual ~UserCertificates() = default;

  // Issues the user's client certificate; fails when the user holds one.
  virtual Result<void> AddUser(const UserID& user) = 0;

  // Removes the user's certificate and key files, those that exist: a user
  // whose files are already gone is removed at once.
  virtual Result<void> RemoveUser(const UserID& user) = 0;
};

}  // namespace qavo
