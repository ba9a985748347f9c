// ristretto255 decoding of hostile bytes, checked against libsodium: the same encodings are
// accepted, an accepted one encodes back to itself, and a A + b B agrees for the scalars that
// follow (first 32 bytes: the point; then 32 bytes each of a and b, reduced).
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "ristretto.hpp"

namespace {

using Bytes32 = std::array<std::uint8_t, 32>;

[[noreturn]] void mismatch(const char* what) {
    std::fprintf(stderr, "ristretto255 disagrees with libsodium: %s\n", what);
    std::abort();
}

Bytes32 reduced(const std::uint8_t* bytes) {
    std::array<std::uint8_t, 64> wide{};
    std::copy_n(bytes, 32, wide.begin());
    Bytes32 out;
    crypto_core_ristretto255_scalar_reduce(out.data(), wide.data());
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 32 || sodium_init() < 0) return 0;
    Bytes32 point;
    std::copy_n(data, 32, point.begin());
    const auto decoded = velmora_sr25519::detail::ristretto_decode(point);
    // libsodium 1.0.18 ignores the top bit; canonical encodings have it clear.
    const bool sodium_valid =
        (point[31] & 0x80) == 0 && crypto_core_ristretto255_is_valid_point(point.data()) == 1;
    if (decoded.has_value() != sodium_valid) mismatch("validity");
    if (!decoded) return 0;
    if (velmora_sr25519::detail::ristretto_encode(*decoded) != point) mismatch("re-encoding");
    if (size < 96) return 0;
    const Bytes32 a = reduced(data + 32), b = reduced(data + 64);
    Bytes32 aa{}, bb{}, sum{};
    if (crypto_scalarmult_ristretto255(aa.data(), a.data(), point.data()) != 0) aa.fill(0);
    if (crypto_scalarmult_ristretto255_base(bb.data(), b.data()) != 0) bb.fill(0);
    if (crypto_core_ristretto255_add(sum.data(), aa.data(), bb.data()) != 0) mismatch("sum");
    const auto ours = velmora_sr25519::detail::ristretto_encode(
        velmora_sr25519::detail::double_scalar_mul_vartime(a, *decoded, b));
    if (ours != sum) mismatch("a A + b B");
    return 0;
}
