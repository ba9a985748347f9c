/*
 * Reads the ring-proof settings from the environment on every call and validates them. The domain
 * and thread count are parsed afresh each time. Reference strings are loaded into a process-wide
 * map, one per path. check_ring_settings runs all three checks in the order create_proof uses.
 */
#include "ring_params.hpp"

#include "velmora_vrf_native/native_vrf_provider.hpp"

#include <charconv>
#include <cstdlib>
#include <map>
#include <mutex>

namespace velmora_vrf_native {

std::expected<velmora_ring_proof::RingDomain, std::string> ring_domain_setting() {
    const char* v = std::getenv(kRingDomainVar);
    // Unset, empty or "full" give the full domain; any spelling other than "small" is an error
    // quoting the value.
    if (v == nullptr || std::string_view(v).empty() || std::string_view(v) == "full")
        return velmora_ring_proof::RingDomain::Full;
    if (std::string_view(v) == "small") return velmora_ring_proof::RingDomain::Small;
    return std::unexpected(std::string(kRingDomainVar) + " must be \"small\" or \"full\", not \"" +
                           v + "\"");
}

std::expected<unsigned, std::string> ring_threads_setting() {
    const char* v = std::getenv(kRingThreadsVar);
    if (v == nullptr || *v == '\0') return 0U;
    const std::string_view text(v);
    unsigned n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // from_chars must consume the whole text and not overflow: "12x", "0", "1025" and "+4" are
    // refused, while "8" gives 8.
    if (ec != std::errc() || end != text.data() + text.size() || n == 0 || n > 1024)
        return std::unexpected(std::string(kRingThreadsVar) +
                               " must be a whole number from 1 to 1024, not \"" + v + "\"");
    return n;
}

std::expected<std::shared_ptr<const velmora_ring_proof::Srs>, std::string> ring_params() {
    const char* v = std::getenv(kRingParamsVar);
    // VELMORA_RING_PARAMS is the build-time default path, used when the variable is unset or
    // empty.
    const std::string path = (v != nullptr && *v != '\0') ? std::string(v) : VELMORA_RING_PARAMS;
    // Loaded once per path; failures are not kept, so an installed file is found on the next call.
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<const velmora_ring_proof::Srs>> loaded;
    // The lock is held across load_srs, so concurrent first calls for a path load the file once.
    std::lock_guard lock(mutex);
    if (auto it = loaded.find(path); it != loaded.end()) return it->second;
    auto srs = velmora_ring_proof::load_srs(path);
    if (!srs) return std::unexpected(srs.error());
    loaded.emplace(path, *srs);
    return *srs;
}

std::expected<void, std::string> check_ring_settings() {
    if (auto domain = ring_domain_setting(); !domain) return std::unexpected(domain.error());
    if (auto threads = ring_threads_setting(); !threads) return std::unexpected(threads.error());
    auto srs = ring_params();
    if (!srs) {
        // Names the variable only when the message lacks it: a message that already mentions
        // COBREL_RING_PARAMS stays as is, while "... are corrupt (SHA-256 mismatch)" gains "
        // (COBREL_RING_PARAMS)".
        if (srs.error().find(kRingParamsVar) != std::string::npos)
            return std::unexpected(srs.error());
        return std::unexpected(srs.error() + " (" + kRingParamsVar + ")");
    }
    return {};
}

}  // namespace velmora_vrf_native
