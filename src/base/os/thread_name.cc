#include "base/os/thread_name.h"

#include <pthread.h>

#include <string>

namespace qavo {

void NameCallingThread(std::string_view name) {
  const std::string kept(name.substr(0, kThreadNameMaxBytes));
  // Fails only for a name too long, which the cut rules out.
  (void)::pthread_setname_np(::pthread_self(), kept.c_str());
}

}  // namespace qavo
