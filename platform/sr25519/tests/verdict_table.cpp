/*
 * Builds the named table of signature cases for the sr25519 verifier tests, each row pairing a
 * key, message and signature with the verdict a verifier must give. One key made from a fixed mini
 * secret signs a 32-byte patterned message. Rows come from genuine signatures, single-bit flips of
 * the signature, the key and the message, out-of-range s values, and bad encodings put in as R or
 * as key. A few more signatures are assembled by hand with libsodium's ristretto255 calls from a
 * challenge recomputed here, so verdict_table initialises libsodium before anything else.
 */
#include "verdict_table.hpp"

#include <sodium.h>

#include "velmora_sr25519/transcript.hpp"
#include "velmora_test/hex.hpp"

namespace velmora_sr25519_test {

namespace {

using velmora_sr25519::Keypair;
using velmora_sr25519::PublicKey;
using velmora_sr25519::Signature;
using velmora_test::fixed;
using Bytes32 = std::array<std::uint8_t, 32>;

const auto kMini = fixed<32>("e5be9a5092b81bca64be81d212e7f2f9eba183bb7a90954f7b76361f6edb5c0a");
// The group order l as little-endian bytes; its top byte 0x10 puts l just above 2^252, so any s
// below l plus l still fits under 2^255.
const auto kOrder = fixed<32>("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");

// Deterministic filler: byte j is j * 7 + 1 truncated to 8 bits, so n = 3 gives 1, 8, 15, and j =
// 37 wraps 260 to 4.
std::vector<std::uint8_t> pattern(std::size_t n) {
    std::vector<std::uint8_t> m(n);
    for (std::size_t j = 0; j < n; ++j)
        m[j] = static_cast<std::uint8_t>(j * 7 + 1);
    return m;
}

// Encodings no valid key or R may have: at or above p, the top bit set, and the eight Ed25519
// points of small order (as ristretto255 bytes most are not canonical; 32 zero bytes is the
// ristretto255 identity).
const std::pair<const char*, Bytes32> kBadEncodings[] = {
    {"p", fixed<32>("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f")},
    {"p + 2", fixed<32>("efffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f")},
    {"2^255 - 2", fixed<32>("feffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f")},
    {"2^256 - 2", fixed<32>("feffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff")},
    {"small order: Ed25519 identity",
     fixed<32>("0100000000000000000000000000000000000000000000000000000000000000")},
    {"small order 2",
     fixed<32>("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f")},
    {"small order 4, y = 0, x negative",
     fixed<32>("0000000000000000000000000000000000000000000000000000000000000080")},
    {"small order 8, a",
     fixed<32>("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a")},
    {"small order 8, b",
     fixed<32>("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa")},
    {"small order 8, c",
     fixed<32>("26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05")},
    {"small order 8, d",
     fixed<32>("26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85")},
    {"identity", Bytes32{}},
};

// The marker bit is OR-ed into s's top byte, so s must keep bit 255 clear or the marker would hide
// part of it.
Signature with_parts(std::span<const std::uint8_t, 32> r, const Bytes32& s) {
    Signature sig;
    std::copy(r.begin(), r.end(), sig.begin());
    std::copy(s.begin(), s.end(), sig.begin() + 32);
    sig[63] |= 0x80;
    return sig;
}

// Inverse of with_parts: the last 32 bytes with the marker bit masked off.
Bytes32 s_of(const Signature& sig) {
    Bytes32 s;
    std::copy(sig.begin() + 32, sig.end(), s.begin());
    s[31] &= 0x7f;
    return s;
}

// The challenge k of (key, R, message), built as a verifier builds it.
Bytes32 challenge(const PublicKey& pk, const Bytes32& r, std::span<const std::uint8_t> message) {
    // Labels and their order mirror the verifier's transcript; any difference changes k, and the
    // hand-built rows expected valid would then fail.
    velmora_sr25519::Transcript t("SigningContext");
    t.append_message("", velmora_sr25519::bytes_of("substrate"));
    t.append_message("sign-bytes", message);
    t.append_message("proto-name", velmora_sr25519::bytes_of("Schnorr-sig"));
    t.append_message("sign:pk", pk);
    t.append_message("sign:R", r);
    std::array<std::uint8_t, 64> wide;
    t.challenge_bytes("sign:c", wide);
    Bytes32 k;
    // The 64 challenge bytes are reduced modulo l to a canonical 32-byte scalar.
    crypto_core_ristretto255_scalar_reduce(k.data(), wide.data());
    return k;
}

}  // namespace

std::vector<VerdictCase> verdict_table() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
    const auto pair = Keypair::from_mini_secret(kMini);
    const PublicKey pk = pair.public_key();
    const auto message = pattern(32);
    const Signature sig = pair.sign(message);
    const auto other = Keypair::from_mini_secret(fixed<32>(std::string(64, '1')));

    std::vector<VerdictCase> rows = {
        {"valid, 32-byte message", pk, message, sig, true},
        {"valid, empty message", pk, {}, pair.sign({}), true},
        {"valid, 1 KiB message", pk, pattern(1024), pair.sign(pattern(1024)), true},
        {"valid, another key", other.public_key(), message, other.sign(message), true},
        {"another key's signature", pk, message, other.sign(message), false},
        {"signed by this key, checked against another", other.public_key(), message, sig, false},
    };

    // One row per signature bit: bit b flips mask 1 << (b % 8) in byte b / 8, so bit 511 clears
    // the marker and bits 0 to 255 touch R.
    for (std::size_t bit = 0; bit < 512; ++bit) {
        auto bad = sig;
        bad[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        rows.push_back(
            {"signature bit " + std::to_string(bit) + " flipped", pk, message, bad, false});
    }
    for (std::size_t bit = 0; bit < 256; ++bit) {
        auto bad = pk;
        bad[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        rows.push_back({"key bit " + std::to_string(bit) + " flipped", bad, message, sig, false});
    }
    // Message bits 0, 7, 128 and 255 hit the first byte's low and high bits, byte 16's low bit and
    // the last byte's high bit.
    for (std::size_t bit : {0u, 7u, 128u, 255u}) {
        auto bad = message;
        bad[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        rows.push_back({"message bit " + std::to_string(bit) + " flipped", pk, bad, sig, false});
    }
    auto longer = message;
    longer.push_back(0);
    rows.push_back({"message one byte longer", pk, longer, sig, false});

    // s out of range: s + l (the same residue), l itself, the largest 255-bit value.
    const Bytes32 s = s_of(sig);
    // The final carry is dropped; s < l gives s + l < 2^254, so no carry leaves byte 31 and bit
    // 255 stays free for the marker.
    Bytes32 s_plus_l;
    unsigned carry = 0;
    for (int i = 0; i < 32; ++i) {
        const unsigned v = s[i] + kOrder[i] + carry;
        s_plus_l[i] = static_cast<std::uint8_t>(v);
        carry = v >> 8;
    }
    // R stays the genuine one, so only s differs in the following rows.
    const auto r = std::span<const std::uint8_t, 32>(sig.data(), 32);
    rows.push_back({"s + l", pk, message, with_parts(r, s_plus_l), false});
    rows.push_back({"s = l", pk, message, with_parts(r, kOrder), false});
    Bytes32 s_max;
    s_max.fill(0xff);
    s_max[31] = 0x7f;
    rows.push_back({"s = 2^255 - 1", pk, message, with_parts(r, s_max), false});
    rows.push_back({"s = 0", pk, message, with_parts(r, Bytes32{}), false});
    auto unmarked = sig;
    unmarked[63] &= 0x7f;
    rows.push_back({"no marker bit", pk, message, unmarked, false});

    // Each bad encoding gives two rows: as R with the genuine s, and as key with the genuine
    // signature.
    for (const auto& [what, bytes] : kBadEncodings) {
        rows.push_back({std::string("R = ") + what, pk, message, with_parts(bytes, s), false});
        rows.push_back({std::string("key = ") + what, bytes, message, sig, false});
    }

    // R = identity with s = k * a satisfies s B - k A = R: a valid (if odd) signature.
    const auto secret = pair.secret_bytes();
    const Bytes32 zero{};
    // k is taken over R = 32 zero bytes, the ristretto255 identity, so s = k a makes s B - k A the
    // identity, which equals R.
    const Bytes32 k0 = challenge(pk, zero, message);
    Bytes32 ka;
    // The first 32 secret bytes are used as the scalar a.
    crypto_core_ristretto255_scalar_mul(ka.data(), k0.data(), secret.data());
    rows.push_back({"R = identity, s = k a", pk, message, with_parts(zero, ka), true});
    // The key's bytes with the top bit set, and a signature made for exactly those bytes: the
    // encoding is not canonical, whatever the rest.
    auto top_key = pk;
    // Setting bit 255 of the key changes its bytes, and with them the challenge, but not the point
    // the lower bits describe.
    top_key[31] |= 0x80;
    Bytes32 nonce{}, big_r, k_top, s_top;
    nonce[0] = 9;
    if (crypto_scalarmult_ristretto255_base(big_r.data(), nonce.data()) != 0)
        throw std::runtime_error("9 B refused");
    // With R = 9 B and s = k a + 9, s B - k A equals R for the key's point, so only the refusal of
    // the non-canonical key bytes can reject this row.
    const Bytes32 k1 = challenge(top_key, big_r, message);
    crypto_core_ristretto255_scalar_mul(k_top.data(), k1.data(), secret.data());
    crypto_core_ristretto255_scalar_add(s_top.data(), k_top.data(), nonce.data());
    rows.push_back({"key with the top bit set, signed for those bytes", top_key, message,
                    with_parts(big_r, s_top), false});
    // With the identity as key, R = s B would satisfy the equation for any s.
    Bytes32 some_s{};
    // An identity key makes k A the identity for every k, so R = 5 B with s = 5 satisfies the
    // equation; the row must still fail.
    some_s[0] = 5;
    Bytes32 five_b;
    if (crypto_scalarmult_ristretto255_base(five_b.data(), some_s.data()) != 0)
        throw std::runtime_error("5 B refused");
    rows.push_back({"key = identity, R = s B", zero, message, with_parts(five_b, some_s), false});
    // Identity key, identity R and s = 0 satisfy the equation trivially and are still refused.
    rows.push_back(
        {"key = identity, R = identity, s = 0", zero, message, with_parts(zero, Bytes32{}), false});
    return rows;
}

}  // namespace velmora_sr25519_test
