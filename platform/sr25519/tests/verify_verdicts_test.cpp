// Verification verdicts: a named table of edge cases, and random signatures with random
// corruptions, each judged the same way as by the straightforward composition of libsodium's
// ristretto255 calls (both points checked, s B and k A computed apart, subtracted, compared).
#include <gtest/gtest.h>
#include <sodium.h>

#include <random>

#include "velmora_sr25519/sr25519.hpp"
#include "velmora_sr25519/transcript.hpp"
#include "velmora_test/hex.hpp"
#include "velmora_test/random.hpp"
#include "verdict_table.hpp"

namespace {

using velmora_sr25519::Keypair;

bool composed_verify(std::span<const std::uint8_t, 32> pk, std::span<const std::uint8_t> message,
                     std::span<const std::uint8_t, 64> sig) {
    if ((sig[63] & 0x80) == 0) return false;
    std::array<std::uint8_t, 32> s;
    std::copy(sig.begin() + 32, sig.end(), s.begin());
    s[31] &= 0x7f;
    std::array<std::uint8_t, 64> wide{};
    std::copy(s.begin(), s.end(), wide.begin());
    std::array<std::uint8_t, 32> reduced;
    crypto_core_ristretto255_scalar_reduce(reduced.data(), wide.data());
    if (reduced != s) return false;
    // libsodium 1.0.18 ignores the top bit of an encoding; canonical encodings have it clear.
    if ((sig[31] | pk[31]) & 0x80) return false;
    if (crypto_core_ristretto255_is_valid_point(sig.data()) != 1) return false;
    if (crypto_core_ristretto255_is_valid_point(pk.data()) != 1) return false;

    velmora_sr25519::Transcript t("SigningContext");
    t.append_message("", velmora_sr25519::bytes_of("substrate"));
    t.append_message("sign-bytes", message);
    t.append_message("proto-name", velmora_sr25519::bytes_of("Schnorr-sig"));
    t.append_message("sign:pk", pk);
    t.append_message("sign:R", sig.first<32>());
    t.challenge_bytes("sign:c", wide);
    std::array<std::uint8_t, 32> k;
    crypto_core_ristretto255_scalar_reduce(k.data(), wide.data());

    // libsodium refuses products that are the identity; s = 0 legitimately gives it.
    std::array<std::uint8_t, 32> sb{}, ka{}, expected{};
    if (crypto_scalarmult_ristretto255_base(sb.data(), s.data()) != 0) {
        if (s != std::array<std::uint8_t, 32>{}) return false;
        sb.fill(0);
    }
    if (crypto_scalarmult_ristretto255(ka.data(), k.data(), pk.data()) != 0) return false;
    if (crypto_core_ristretto255_sub(expected.data(), sb.data(), ka.data()) != 0) return false;
    return std::equal(expected.begin(), expected.end(), sig.begin());
}

TEST(Sr25519Verdicts, NamedTable) {
    const auto rows = velmora_sr25519_test::verdict_table();
    for (const auto& row : rows) {
        EXPECT_EQ(velmora_sr25519::verify(row.public_key, row.message, row.signature), row.valid)
            << row.name;
        EXPECT_EQ(composed_verify(row.public_key, row.message, row.signature), row.valid)
            << "composed: " << row.name;
    }
}

TEST(Sr25519Verdicts, RandomSignaturesAndCorruptionsAgreeWithTheComposition) {
    // Each round: a fresh key signs a random message; the signature is checked as is and with one
    // random byte of the key, R, s or the message replaced.
    std::mt19937 rng(20261215);
    int valid = 0;
    for (int round = 0; round < 500; ++round) {
        const auto pair = Keypair::from_mini_secret(velmora_test::random_array<32>(rng));
        std::vector<std::uint8_t> message(rng() % 200);
        for (auto& b : message)
            b = static_cast<std::uint8_t>(rng());
        const auto sig = pair.sign(message);
        for (int variant = 0; variant < 5; ++variant) {
            auto pk = pair.public_key();
            auto bad_sig = sig;
            auto bad_message = message;
            const auto value = static_cast<std::uint8_t>(rng());
            switch (variant) {
                case 1:
                    pk[rng() % 32] = value;
                    break;
                case 2:
                    bad_sig[rng() % 32] = value;
                    break;
                case 3:
                    bad_sig[32 + rng() % 32] = value;
                    break;
                case 4:
                    if (bad_message.empty())
                        bad_message.push_back(value);
                    else
                        bad_message[rng() % bad_message.size()] ^= value | 1;
                    break;
                default:
                    break;
            }
            const bool ours = velmora_sr25519::verify(pk, bad_message, bad_sig);
            ASSERT_EQ(ours, composed_verify(pk, bad_message, bad_sig))
                << "round " << round << " variant " << variant << " key " << velmora_test::hex(pk)
                << " signature " << velmora_test::hex(bad_sig) << " message "
                << velmora_test::hex(bad_message);
            valid += ours;
        }
    }
    // Replacing a byte by itself leaves a valid signature now and then; most corruptions fail.
    EXPECT_GE(valid, 500);
    EXPECT_LT(valid, 600);
}

}  // namespace
