/*
 * Builds signed statement bytes for the statement-store tests and re-exports the environment and
 * log-capture helpers under ss_test. keypair turns one seed byte into a fixed sr25519 keypair.
 * signed_statement lets the encoder sign the payload through a callback. ed25519_statement
 * assembles an Ed25519-proved statement by hand from the signing payload. Both builders pass the
 * same constant 1700000000 and a single topic, so equal inputs give equal bytes.
 */
#pragma once
// Helpers of the statement-store tests: signed statements, environment and log capture.
#include <sodium.h>
#include <stdlib.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "velmora_encoding/statement_store.hpp"
#include "velmora_log/log.hpp"
#include "velmora_secret/random.hpp"
#include "velmora_sr25519/sr25519.hpp"
#include "velmora_test/env.hpp"
#include "velmora_test/log_capture.hpp"

namespace ss_test {

namespace enc = velmora_encoding::statement_store;

// Filling all 32 bytes of the mini secret with one byte makes the key depend only on seed_byte, so
// keypair(7) gives the same signer on every run.
inline velmora_sr25519::Keypair keypair(std::uint8_t seed_byte) {
    std::array<std::uint8_t, 32> mini;
    mini.fill(seed_byte);
    return velmora_sr25519::Keypair::from_mini_secret(mini);
}

// An sr25519-signed statement in the given dialect, with one topic and the given data.
inline std::vector<std::uint8_t> signed_statement(const velmora_sr25519::Keypair& kp,
                                                  const enc::Topic& topic, std::string_view data,
                                                  bool priority_dialect = false,
                                                  std::uint32_t priority = 0) {
    const enc::Topic topics[1] = {topic};
    // The encoder is handed the public key and a signing callback; the callback signs exactly the
    // payload the encoder gives it, under the "substrate" context.
    auto bytes = enc::encode_statement_with_dialect(
        priority_dialect, 1700000000, std::nullopt, std::nullopt, priority, topics,
        std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), kp.public_key(),
        [&](std::span<const std::uint8_t> payload) { return kp.sign(payload, "substrate"); });
    return *bytes;
}

// The same with an Ed25519 proof (kind 1) made by libsodium from a seed.
inline std::vector<std::uint8_t> ed25519_statement(std::uint8_t seed_byte, const enc::Topic& topic,
                                                   std::string_view data, bool corrupt = false) {
    // Libsodium must be initialised before crypto_sign_seed_keypair is called.
    velmora_secret::ensure_sodium();
    std::array<std::uint8_t, 32> seed, pk;
    std::array<std::uint8_t, 64> sk;
    seed.fill(seed_byte);
    crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
    const enc::Topic topics[1] = {topic};
    auto p = enc::build_signing_payload_with_dialect(
        false, 1700000000, std::nullopt, std::nullopt, 0, topics,
        std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
    std::array<std::uint8_t, 64> sig;
    crypto_sign_detached(sig.data(), nullptr, p->payload.data(), p->payload.size(), sk.data());
    // Flipping one bit keeps the layout valid but makes verification fail, which the badProof
    // tests rely on.
    if (corrupt) sig[5] ^= 1;
    // The leading count is the payload's field count, matching field_count - 1 + 1 proof; the
    // proof follows as the two bytes 0, 1, the 64-byte signature and the 32-byte key, and then the
    // payload itself.
    auto out = enc::encode_compact_u32(p->field_count);
    out.push_back(0);
    out.push_back(1);
    out.insert(out.end(), sig.begin(), sig.end());
    out.insert(out.end(), pk.begin(), pk.end());
    out.insert(out.end(), p->payload.begin(), p->payload.end());
    return out;
}

using velmora_test::ScopedEnv;

using velmora_test::LogCapture;

}  // namespace ss_test
