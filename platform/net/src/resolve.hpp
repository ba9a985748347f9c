#pragma once
// Name resolution that keeps the caller's deadline. getaddrinfo cannot be cancelled, so it runs
// on a detached worker that owns everything it touches; at the deadline the caller stops waiting
// and the worker finishes (or not) on its own.
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace velmora_net::detail {

struct ResolvedAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
};

struct ResolveFailure {
    enum class Kind { TimedOut, Lookup, Busy, NoThread } kind = Kind::Lookup;
    int gai_error = 0;  // Lookup: getaddrinfo's result
    int sys_error = 0;  // Lookup with EAI_SYSTEM, NoThread: errno
};

// Most lookups left running after their callers gave up; past it new lookups fail at once
// instead of piling up threads behind a resolver that never answers.
inline constexpr int kMaxAbandonedLookups = 32;

// TCP addresses of `host` (a name; literals are handled by the caller) for `port`, in the
// resolver's order. Thread: safe from any thread.
std::expected<std::vector<ResolvedAddress>, ResolveFailure> resolve_host(
    const std::string& host, std::uint16_t port, std::chrono::steady_clock::time_point deadline);

}  // namespace velmora_net::detail
