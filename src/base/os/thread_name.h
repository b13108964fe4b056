// The name the system shows for a thread (in `top -H`, `ps -L`, a core
// dump): a new thread takes the name of the thread that starts it, so a
// pool started from another library's thread (gRPC's, say) shows that
// library's name for work of ours unless it names its threads itself.
//
// Thread-safety: names only the calling thread; any thread may call it.
#pragma once

#include <cstddef>
#include <string_view>

namespace qavo {

// The longest name Linux keeps for a thread, in bytes.
inline constexpr std::size_t kThreadNameMaxBytes = 15;

// Names the calling thread `name`, cut to its first kThreadNameMaxBytes
// bytes.
void NameCallingThread(std::string_view name);

}  // namespace qavo
