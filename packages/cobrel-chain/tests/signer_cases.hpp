#pragma once
// Statements with every kind of authenticity proof, alone and in pairs, and the signer a reader
// may show for each: the table the decoder, the subscription thread and the command layer's
// waits are checked against.
#include <sodium.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include "velmora_encoding/statement_store.hpp"
#include "velmora_sr25519/sr25519.hpp"

namespace signer_cases {

namespace enc = velmora_encoding::statement_store;
using Bytes = std::vector<std::uint8_t>;

struct Case {
    std::string name;
    Bytes statement;
    bool delivered;                      // false: a forgery, dropped
    std::optional<enc::Bytes32> signer;  // the signer a delivered statement shows
    enc::Bytes32 claimed;                // the account the statement claims (a matcher's wish)
};

inline enc::Bytes32 filled(std::uint8_t b) {
    enc::Bytes32 out;
    out.fill(b);
    return out;
}

// The cases of one dialect, on `topic`; each carries its own data (its name).
inline std::vector<Case> all(const enc::Topic& topic, bool priority_dialect) {
    if (sodium_init() < 0) abort();
    std::array<std::uint8_t, 32> mini = filled(0x31);
    const auto sr = velmora_sr25519::Keypair::from_mini_secret(mini);
    std::array<std::uint8_t, 32> ed_pk;
    std::array<std::uint8_t, 64> ed_sk;
    const auto ed_seed = filled(0x32);
    crypto_sign_seed_keypair(ed_pk.data(), ed_sk.data(), ed_seed.data());
    const enc::Bytes32 victim = filled(0x7c);
    enc::Bytes32 small_order_key{};  // the identity point
    small_order_key[0] = 0x01;

    struct Proof {
        enum Kind { SrGood, SrBad, EdGood, EdBad, EdSmallOrder, Secp, OnChain } kind;
    };
    auto make = [&](const std::string& name, std::vector<Proof::Kind> proofs) {
        const enc::Topic topics[1] = {topic};
        auto p = enc::build_signing_payload_with_dialect(
            priority_dialect, 1700000000, std::nullopt, std::nullopt, 0, topics,
            std::span(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
        Bytes out =
            enc::encode_compact_u32(static_cast<std::uint32_t>(p->field_count - 1 + proofs.size()));
        auto append = [&](std::span<const std::uint8_t> b) {
            out.insert(out.end(), b.begin(), b.end());
        };
        for (auto kind : proofs) {
            switch (kind) {
                case Proof::SrGood:
                case Proof::SrBad: {
                    auto sig = sr.sign(p->payload, "substrate");
                    if (kind == Proof::SrBad) sig[3] ^= 1;
                    out.insert(out.end(), {0x00, 0x00});
                    append(sig);
                    append(sr.public_key());
                    break;
                }
                case Proof::EdGood:
                case Proof::EdBad: {
                    std::array<std::uint8_t, 64> sig;
                    crypto_sign_detached(sig.data(), nullptr, p->payload.data(), p->payload.size(),
                                         ed_sk.data());
                    if (kind == Proof::EdBad) sig[3] ^= 1;
                    out.insert(out.end(), {0x00, 0x01});
                    append(sig);
                    append(ed_pk);
                    break;
                }
                case Proof::EdSmallOrder: {
                    // The identity point as key and as R, with S = 0: the cofactorless equation
                    // holds for every message, so only a check that refuses small-order points
                    // tells it is no signature.
                    std::array<std::uint8_t, 64> sig{};
                    sig[0] = 0x01;
                    out.insert(out.end(), {0x00, 0x01});
                    append(sig);
                    append(small_order_key);
                    break;
                }
                case Proof::Secp:
                    out.insert(out.end(), {0x00, 0x02});
                    out.insert(out.end(), 65, 0x11);
                    out.push_back(0x02);
                    append(victim);
                    break;
                case Proof::OnChain:
                    out.insert(out.end(), {0x00, 0x03});
                    append(victim);
                    out.insert(out.end(), 40, 0x22);
                    break;
            }
        }
        append(p->payload);
        return out;
    };
    using P = Proof;
    return {
        {"sr25519 good", make("sr25519 good", {P::SrGood}), true, sr.public_key(), sr.public_key()},
        {"sr25519 bad", make("sr25519 bad", {P::SrBad}), false, std::nullopt, sr.public_key()},
        {"ed25519 good", make("ed25519 good", {P::EdGood}), true, ed_pk, ed_pk},
        {"ed25519 bad", make("ed25519 bad", {P::EdBad}), false, std::nullopt, ed_pk},
        {"ed25519 small-order key", make("ed25519 small-order key", {P::EdSmallOrder}), false,
         std::nullopt, small_order_key},
        {"secp256k1", make("secp256k1", {P::Secp}), true, std::nullopt, victim},
        {"onchain victim", make("onchain victim", {P::OnChain}), true, std::nullopt, victim},
        {"sr25519 then onchain", make("sr25519 then onchain", {P::SrGood, P::OnChain}), true,
         std::nullopt, victim},
        {"onchain then sr25519", make("onchain then sr25519", {P::OnChain, P::SrGood}), true,
         std::nullopt, sr.public_key()},
        {"ed25519 then sr25519 bad", make("ed25519 then sr25519 bad", {P::EdGood, P::SrBad}), false,
         std::nullopt, ed_pk},
    };
}

}  // namespace signer_cases
