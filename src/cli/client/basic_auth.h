// BasicAuth is what a tool tells the controller about its caller with
// every call: the metadata "user_id" and "access_key", both always present,
// empty values included.
//
// The access key is a secret, so it only travels over TLS: on a plaintext
// connection the key's value is sent empty. The controller reads the key
// only in its secure mode, which serves TLS alone, so nothing is lost.
//
// Thread-safety: immutable value.
#pragma once

#include <map>
#include <string>

namespace qavo::cli {

struct BasicAuth {
  std::string user_id;
  std::string access_key;

  // The metadata of a call over TLS (`secure`) or over plaintext.
  std::map<std::string, std::string> GetRequestMetadata(bool secure) const;
};

}  // namespace qavo::cli
