/*
 * Derives BIP-32 secp256k1 private keys. from_seed HMACs the seed into a master key (left half)
 * and chain code (right half). derive_child HMACs the parent chain code over either the parent key
 * or its compressed public key, plus the index, then adds the left half to the parent key modulo
 * the curve order. derive_path parses a path and applies derive_child one step at a time. Every
 * secp256k1 call shares one lazily created context, randomised once on first use.
 */
#include "velmora_bip32/bip32.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <secp256k1.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "velmora_secret/fatal.hpp"
#include "velmora_secret/random.hpp"

namespace velmora_bip32 {
namespace {

using velmora_secret::SecretArray;

// One randomised context for the process: key tweaks and public keys only.
const secp256k1_context* context() {
    // A function-local static is initialised exactly once even under concurrent first calls, so
    // every thread gets the same randomised context.
    static secp256k1_context* ctx = [] {
        secp256k1_context* c = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
        if (c == nullptr) velmora_secret::fatal("bip32", "secp256k1 context creation failed");
        SecretArray<32> blind;
        velmora_secret::random_bytes(blind.span());
        // Either failure aborts the process, so callers never receive a null or unrandomised
        // context.
        if (!secp256k1_context_randomize(c, blind.data()))
            velmora_secret::fatal("bip32", "secp256k1 context randomisation failed");
        return c;
    }();
    return ctx;
}

// HMAC-SHA512 into a wiping buffer; false only when OpenSSL fails.
bool hmac_sha512(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data,
                 SecretArray<64>& out) {
    unsigned int len = 0;
    // HMAC returns null on failure; the length check also rejects any digest that is not a full 64
    // bytes.
    return HMAC(EVP_sha512(), key.data(), static_cast<int>(key.size()), data.data(), data.size(),
                out.data(), &len) != nullptr &&
           len == 64;
}

}  // namespace

std::expected<std::vector<std::uint32_t>, std::string> parse_path(std::string_view path) {
    if (path.empty() || path[0] != 'm') return std::unexpected("derivation path must start with m");
    std::vector<std::uint32_t> steps;
    std::size_t pos = 1;
    while (pos < path.size()) {
        if (path[pos] != '/')
            return std::unexpected("derivation path: expected / after m or an index");
        ++pos;
        std::size_t end = pos;
        // Only ASCII digits are consumed, so "m/-1" and "m/" both fail as a missing index.
        while (end < path.size() && path[end] >= '0' && path[end] <= '9')
            ++end;
        if (end == pos) return std::unexpected("derivation path: missing index");
        std::uint32_t index = 0;
        // from_chars reports overflow for values beyond 32 bits, such as "m/99999999999". An index
        // of 2^31 or more is rejected before marking, so "m/2147483648" fails instead of reading
        // as hardened 0.
        auto [ptr, ec] = std::from_chars(path.data() + pos, path.data() + end, index);
        if (ec != std::errc() || ptr != path.data() + end || index >= kHardened) {
            return std::unexpected("derivation path: index out of range");
        }
        // Only one marker is consumed, so in "m/0''" the second quote is met where '/' is
        // expected.
        if (end < path.size() && (path[end] == '\'' || path[end] == 'h')) {
            index |= kHardened;
            ++end;
        }
        steps.push_back(index);
        pos = end;
    }
    // The whole path is parsed before the step count is judged; 255 steps from depth 0 reach the
    // largest depth a uint8_t holds.
    if (steps.size() > 255) return std::unexpected("derivation path: too deep");
    return steps;
}

std::expected<ExtendedPrivateKey, std::string> ExtendedPrivateKey::from_seed(
    std::span<const std::uint8_t> seed) {
    if (seed.size() < 16 || seed.size() > 64) {
        return std::unexpected("BIP-32 seed must be 16 to 64 bytes, got " +
                               std::to_string(seed.size()));
    }
    static constexpr std::string_view kKey = "Bitcoin seed";
    SecretArray<64> i;
    if (!hmac_sha512({reinterpret_cast<const std::uint8_t*>(kKey.data()), kKey.size()}, seed, i)) {
        return std::unexpected("HMAC-SHA512 failed");
    }
    // The key is the left 32 bytes; the verify call rejects zero and values at or above the curve
    // order.
    SecretArray<32> key(i.span().first<32>());
    if (!secp256k1_ec_seckey_verify(context(), key.data())) {
        return std::unexpected("seed gives no valid master key");
    }
    SecretArray<32> chain(i.span().last<32>());
    return ExtendedPrivateKey(std::move(key), std::move(chain), 0);
}

std::expected<ExtendedPrivateKey, std::string> ExtendedPrivateKey::derive_child(
    std::uint32_t index) const {
    // Refusing at 255 keeps depth_ + 1 from wrapping to 0.
    if (depth_ == 255) return std::unexpected("derivation too deep");
    // Data: 0x00 || key for hardened steps, the compressed public key otherwise; then the index
    // big-endian.
    SecretArray<37> data;
    // A hardened step hashes the private key, so its child cannot be derived from the public key
    // and chain code alone; data is 1+32+4 bytes here and 33+4 otherwise.
    if (index >= kHardened) {
        data[0] = 0;
        std::copy_n(key_.data(), 32, data.data() + 1);
    } else {
        auto pub = public_key();
        std::copy(pub.begin(), pub.end(), data.data());
    }
    // Big-endian: for index 0x80000001 the bytes are 80 00 00 01.
    for (int b = 0; b < 4; ++b)
        data[33 + b] = static_cast<std::uint8_t>(index >> (24 - 8 * b));
    SecretArray<64> i;
    if (!hmac_sha512(chain_code_.span(), data.span(), i))
        return std::unexpected("HMAC-SHA512 failed");
    // child = parse256(IL) + parent (mod n); IL >= n or a zero sum make this index unusable.
    SecretArray<32> child = key_.clone();
    if (!secp256k1_ec_seckey_tweak_add(context(), child.data(), i.data())) {
        return std::unexpected("child key " + std::to_string(index) + " is invalid");
    }
    // The right half of the HMAC becomes the child's chain code.
    SecretArray<32> chain(i.span().last<32>());
    return ExtendedPrivateKey(std::move(child), std::move(chain),
                              static_cast<std::uint8_t>(depth_ + 1));
}

std::expected<ExtendedPrivateKey, std::string> ExtendedPrivateKey::derive_path(
    std::string_view path) const {
    auto steps = parse_path(path);
    if (!steps) return std::unexpected(steps.error());
    // Working on a clone keeps this const; the path "m" returns a copy at the same depth.
    ExtendedPrivateKey current = clone();
    for (std::uint32_t index : *steps) {
        auto next = current.derive_child(index);
        // An error from any step ends the walk and is returned unchanged, so no partial key
        // escapes.
        if (!next) return std::unexpected(next.error());
        current = std::move(*next);
    }
    return current;
}

std::array<std::uint8_t, 33> ExtendedPrivateKey::public_key() const {
    secp256k1_pubkey pub;
    // The key was verified when made, so this cannot fail.
    if (!secp256k1_ec_pubkey_create(context(), &pub, key_.data()))
        velmora_secret::fatal("bip32", "public key creation failed");
    std::array<std::uint8_t, 33> out{};
    std::size_t len = out.size();
    // The length is in/out: it gives the buffer size, 33 for the compressed form.
    secp256k1_ec_pubkey_serialize(context(), out.data(), &len, &pub, SECP256K1_EC_COMPRESSED);
    return out;
}

std::array<std::uint8_t, 65> ExtendedPrivateKey::public_key_uncompressed() const {
    secp256k1_pubkey pub;
    // Same as public_key, but in the 65-byte uncompressed form, which starts with 0x04.
    if (!secp256k1_ec_pubkey_create(context(), &pub, key_.data()))
        velmora_secret::fatal("bip32", "public key creation failed");
    std::array<std::uint8_t, 65> out{};
    std::size_t len = out.size();
    secp256k1_ec_pubkey_serialize(context(), out.data(), &len, &pub, SECP256K1_EC_UNCOMPRESSED);
    return out;
}

}  // namespace velmora_bip32
