/*
 * Finishes an authorisation whose record has already been read. A refusal that came earlier passes
 * straight through; otherwise the key, if there is one, is matched and Decision turns the outcome
 * into a context or an error.
 */
#include "server/authorization/pending_authorization.h"

#include <memory>
#include <utility>

#include "base/error/kind_message.h"
#include "model/error_kinds.h"
#include "server/authorization/access_key_checks.h"

namespace qavo {

PendingAuthorization::PendingAuthorization(Context ctx, std::optional<Error> role_refusal)
    : ctx_(std::move(ctx)), role_refusal_(std::move(role_refusal)) {}

PendingAuthorization::PendingAuthorization(Context ctx, std::optional<Error> role_refusal, AccessKeyChecks& checks,
                                           std::string user, std::string hash, AccessKey key)
    : ctx_(std::move(ctx)),
      role_refusal_(std::move(role_refusal)),
      presented_(PresentedKey{&checks, std::move(user), std::move(hash), std::move(key)}) {}

// The key is judged before the role, so a caller with a wrong key learns nothing of its role. The
// context is moved out, hence the rvalue qualifier.
Result<Context> PendingAuthorization::Decision(bool matches) && {
  if (!matches) return Fail(KindMessage(ErrAccessDenied, "{0}: invalid access key"));
  if (role_refusal_) return Fail(std::move(*role_refusal_));
  return std::move(ctx_);
}

void PendingAuthorization::FinishThen(std::string peer, Decided decided) && {
  // With no key to compare, `true` stands for no mismatch; a role refusal still applies.
  if (!presented_) return decided(std::move(*this).Decision(true));
  // The match may finish after this call returns. The callback holds `rest`, which keeps the user,
  // hash and key passed below alive until then.
  auto rest = std::make_shared<PendingAuthorization>(std::move(*this));
  const PresentedKey& presented = *rest->presented_;
  presented.checks->MatchThen(rest->ctx_, std::move(peer), presented.user, presented.hash, presented.key,
                              [rest, decided = std::move(decided)](Result<bool> matches) {
                                // An error means that the comparison gave no answer, unlike
                                // `false`, and is handed on unchanged.
                                if (!matches) return decided(Fail(std::move(matches).error()));
                                decided(std::move(*rest).Decision(*matches));
                              });
}

void FinishAuthorizationThen(Result<PendingAuthorization> pending, std::string peer,
                             PendingAuthorization::Decided decided) {
  if (!pending) return decided(Fail(std::move(pending).error()));
  std::move(*pending).FinishThen(std::move(peer), std::move(decided));
}

}  // namespace qavo
