/*
 * Runs getaddrinfo on a detached thread so that resolve_host can return at a deadline even if the
 * system resolver never answers. The caller and the worker share one Lookup through a shared_ptr,
 * so whichever side lets go last frees it. Its mutex guards the done and abandoned flags and the
 * results. A caller that times out marks its lookup abandoned and raises a process-wide counter,
 * and the worker lowers the counter when it ends. New calls fail as Busy while that counter is at
 * kMaxAbandonedLookups.
 */
#include "resolve.hpp"

#include <netdb.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace velmora_net::detail {
namespace {

// Lookups whose worker still runs after its caller left; shared by every caller in the process
// so that a dead resolver cannot make it start threads without end.
std::atomic<int> abandoned{0};

// host and service are written before the worker starts and are only read after that, so they need
// no lock; every other field is read or written under mutex.
struct Lookup {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool abandoned = false;
    int gai_error = 0;
    int sys_error = 0;
    std::vector<ResolvedAddress> addresses;
    std::string host;
    std::string service;
};

// Copies each IPv4 or IPv6 entry in the resolver's order; other families and entries whose address
// exceeds sockaddr_storage are skipped, so rc 0 can still yield an empty vector.
void run(const std::shared_ptr<Lookup>& lookup) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(lookup->host.c_str(), lookup->service.c_str(), &hints, &list);
    // errno is captured at once because the copying and freeaddrinfo below may change it; it is
    // kept only when rc is EAI_SYSTEM.
    const int saved_errno = errno;
    std::vector<ResolvedAddress> addresses;
    if (rc == 0) {
        for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
            if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
            if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
            ResolvedAddress address;
            std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
            address.length = a->ai_addrlen;
            addresses.push_back(address);
        }
        ::freeaddrinfo(list);
    }
    std::lock_guard lock(lookup->mutex);
    lookup->gai_error = rc;
    lookup->sys_error = rc == EAI_SYSTEM ? saved_errno : 0;
    lookup->addresses = std::move(addresses);
    lookup->done = true;
    // The caller sets abandoned and raises the counter while holding this mutex, so this decrement
    // can only follow that increment, and a lookup is counted once at most.
    if (lookup->abandoned) abandoned.fetch_sub(1);
    lookup->finished.notify_all();
}

}  // namespace

std::expected<std::vector<ResolvedAddress>, ResolveFailure> resolve_host(
    const std::string& host, std::uint16_t port, std::chrono::steady_clock::time_point deadline) {
    // A lock-free snapshot: callers racing past it together may each start a lookup.
    if (abandoned.load() >= kMaxAbandonedLookups)
        return std::unexpected(ResolveFailure{ResolveFailure::Kind::Busy});
    auto lookup = std::make_shared<Lookup>();
    lookup->host = host;
    // AI_NUMERICSERV takes the port as decimal text, e.g. 9944 becomes "9944".
    lookup->service = std::to_string(port);
    try {
        // The lambda holds its own copy of the shared_ptr, so the Lookup stays alive for the
        // worker after this function returns on a timeout.
        std::thread([lookup] { run(lookup); }).detach();
    } catch (const std::system_error& e) {
        return std::unexpected(ResolveFailure{ResolveFailure::Kind::NoThread, 0, e.code().value()});
    }
    std::unique_lock lock(lookup->mutex);
    // The predicate covers spurious wakeups and a worker that finished before the wait began;
    // false means done was still unset at the deadline.
    if (!lookup->finished.wait_until(lock, deadline, [&] { return lookup->done; })) {
        lookup->abandoned = true;
        abandoned.fetch_add(1);
        return std::unexpected(ResolveFailure{ResolveFailure::Kind::TimedOut});
    }
    if (lookup->gai_error != 0) {
        return std::unexpected(
            ResolveFailure{ResolveFailure::Kind::Lookup, lookup->gai_error, lookup->sys_error});
    }
    return std::move(lookup->addresses);
}

}  // namespace velmora_net::detail
