/*
 * Builds errors as immutable shared nodes, linked by cause into a chain that code() and Is() walk
 * from the outermost error inwards.
 */
#include "base/error/error.h"

namespace qavo {

Error::Error(std::string message)
    : node_(std::make_shared<const Node>(Node{std::move(message), nullptr, nullptr, std::nullopt})) {}

Error Error::Of(const ErrorKind& kind) {
  // The node keeps the kind's address, not a copy, so the kind must outlive every error made from
  // it.
  return Error(std::make_shared<const Node>(Node{std::string(kind.text()), &kind, nullptr, std::nullopt}));
}

Error Error::Wrap(std::string message, const Error& cause) {
  return Error(std::make_shared<const Node>(
      Node{std::move(message), nullptr, std::make_shared<const Error>(cause), std::nullopt}));
}

Error Error::WithCode(int code) const {
  // Other errors may share this node, so the code is set on a copy; the cause itself stays shared.
  Node copy = *node_;
  copy.code = code;
  return Error(std::make_shared<const Node>(std::move(copy)));
}

std::optional<int> Error::code() const {
  // The outermost code wins: if a wrapper has none, its cause has 5 and a deeper cause has 14, the
  // result is 5.
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->node_->code) return e->node_->code;
  }
  return std::nullopt;
}

bool Is(const Error& err, const ErrorKind& kind) {
  for (const Error* e = &err; e != nullptr; e = e->cause()) {
    if (e->kind() == &kind) return true;
  }
  return false;
}

}  // namespace qavo
