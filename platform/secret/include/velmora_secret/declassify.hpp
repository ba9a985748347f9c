#pragma once
// Marks a value computed from a secret as public, for the constant-time check (tests/ctime runs
// secret-key operations under valgrind with the secret marked undefined). Call it where the code
// deliberately branches on such a value (a key that turns out zero, a library's return code),
// so the check reports only the branches nobody meant. Outside valgrind it costs a few
// instructions and does nothing.
// Thread: any thread. Secrets: it changes no byte; it only tells the checker the value is public.
#include <valgrind/memcheck.h>

#include <cstddef>

namespace velmora_secret {

inline void declassify(const void* data, std::size_t size) noexcept {
    (void)VALGRIND_MAKE_MEM_DEFINED(data, size);
}

}  // namespace velmora_secret
