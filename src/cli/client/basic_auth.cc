/*
 * Builds a call's metadata, blanking the access key's value when TLS is absent.
 */
#include "cli/client/basic_auth.h"

namespace qavo::cli {

std::map<std::string, std::string> BasicAuth::GetRequestMetadata(bool secure) const {
  return {{"user_id", user_id}, {"access_key", secure ? access_key : std::string()}};
}

}  // namespace qavo::cli
