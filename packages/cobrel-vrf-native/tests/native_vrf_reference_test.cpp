// Member keys, aliases, signatures and ring proofs against the reference library (verifiablejs,
// WebAssembly), run by node.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora_test/env.hpp"
#include "velmora_test/hex.hpp"
#include "velmora_test/oracle.hpp"
#include "velmora_vrf_native/native_vrf_provider.hpp"

using velmora_test::hex;
using velmora_test::unhex;
using velmora_vrf_native::NativeVrfProvider;
using Bytes32 = std::array<std::uint8_t, 32>;

namespace {

// Builds a 32-byte array with every byte set to `b`, for use as an entropy, a context or a key
// input.
Bytes32 filled(std::uint8_t b) {
    Bytes32 out;
    out.fill(b);
    return out;
}

// Edge entropies first, then pseudo-random ones (fixed seed: failures reproduce).
std::vector<Bytes32> entropies(std::size_t random_count) {
    // Five edge cases in a fixed order: all zero, all 0xff, all 1, bytes 0..31 counting up, and
    // only the top bit of the last byte. Random ones therefore start at index 5, so entropies(60)
    // returns 65 entries.
    std::vector<Bytes32> out{filled(0), filled(0xff), filled(1)};
    Bytes32 counting;
    for (std::size_t i = 0; i < 32; ++i)
        counting[i] = static_cast<std::uint8_t>(i);
    out.push_back(counting);
    Bytes32 high_bit{};
    high_bit[31] = 0x80;
    out.push_back(high_bit);
    // Only the low byte of each 64-bit draw is kept.
    std::mt19937_64 rng(20261214);
    for (std::size_t n = 0; n < random_count; ++n) {
        Bytes32 e;
        for (auto& b : e)
            b = static_cast<std::uint8_t>(rng());
        out.push_back(e);
    }
    return out;
}

}  // namespace

// Derives a member key from each of 65 entropies and compares it byte for byte, as hex, with the
// reference library's key for the same entropy.
TEST(NativeVrfReference, MemberKeysMatch) {
    NativeVrfProvider vrf;
    auto es = entropies(60);
    nlohmann::json input{{"entropies", nlohmann::json::array()}};
    for (const auto& e : es)
        input["entropies"].push_back(hex(e));
    // The reference's answers come back as an array read in the same order as input["entropies"],
    // so expected[i] belongs to es[i].
    auto expected = velmora_test::oracle("vrf_member", input);
    // A size mismatch stops the test before any indexing, so expected[i] is never read past its
    // end.
    ASSERT_EQ(expected.size(), es.size());
    for (std::size_t i = 0; i < es.size(); ++i)
        EXPECT_EQ(hex(vrf.derive_member_key(es[i])), expected[i].get<std::string>()) << hex(es[i]);
}

TEST(NativeVrfReference, AliasesMatch) {
    NativeVrfProvider vrf;
    auto es = entropies(2);
    // "Context" fills the first 7 bytes; the rest stay zero from the value-initialisation.
    Bytes32 text_ctx{};
    const std::string label = "Context";
    std::copy(label.begin(), label.end(), text_ctx.begin());
    // es has 7 entries here (five edge, two random). es[5] appears under two contexts, so the
    // alias must change with the context alone; the last case uses another entropy's bytes as its
    // context.
    std::vector<std::pair<Bytes32, Bytes32>> cases{
        {es[0], filled(0)}, {es[1], filled(0xff)}, {es[2], text_ctx},
        {es[5], text_ctx},  {es[5], filled(0x5a)}, {es[6], es[3]},
    };
    nlohmann::json input{{"cases", nlohmann::json::array()}};
    for (const auto& [e, ctx] : cases)
        input["cases"].push_back({{"entropy", hex(e)}, {"context", hex(ctx)}});
    auto expected = velmora_test::oracle("vrf_alias", input);
    ASSERT_EQ(expected.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Every case must give an alias; a missing one stops the test, because it has no value to
        // compare.
        auto alias = vrf.alias_in_context(cases[i].first, cases[i].second);
        ASSERT_TRUE(alias.has_value());
        EXPECT_EQ(hex(*alias), expected[i].get<std::string>()) << "case " << i;
    }
}

// Checks that signing matches the reference byte for byte, then has the reference verify each
// signature together with five altered versions that it must refuse.
TEST(NativeVrfReference, SignaturesMatchAndVerifyThere) {
    NativeVrfProvider vrf;
    auto es = entropies(4);
    // Messages: empty, one zero byte, one 0xff byte, and 1024 random bytes, with a 200-byte run of
    // 0x61 added below.
    std::vector<std::vector<std::uint8_t>> messages{
        {}, {0x00}, {0xff}, std::vector<std::uint8_t>(1024)};
    // A second generator with its own seed, so these message bytes do not depend on entropies().
    std::mt19937_64 rng(96);
    for (auto& b : messages.back())
        b = static_cast<std::uint8_t>(rng());
    messages.push_back(std::vector<std::uint8_t>(200, 0x61));

    struct Case {
        std::size_t entropy;
        std::size_t message;
    };
    std::vector<Case> cases;
    // Each of the five messages is paired with entropies 0 and 1 and with one entropy chosen by
    // the message index, giving 15 cases.
    for (std::size_t m = 0; m < messages.size(); ++m)
        for (std::size_t e : {std::size_t{0}, std::size_t{1}, std::size_t{5 + m}})
            cases.push_back({e, m});

    nlohmann::json input{{"cases", nlohmann::json::array()}};
    for (const auto& c : cases)
        input["cases"].push_back(
            {{"entropy", hex(es[c.entropy])}, {"message", hex(messages[c.message])}});
    // Signatures from the reference, in the order of `cases`.
    auto expected = velmora_test::oracle("vrf_sign", input);
    ASSERT_EQ(expected.size(), cases.size());

    // Each of our signatures must pass the reference check; with one bit flipped (in the output,
    // the challenge or the response), against another message or another member, it must not.
    nlohmann::json checks{{"cases", nlohmann::json::array()}};
    std::vector<bool> want;
    // Each case adds six checks to `checks` and `want` in step: the genuine signature, three bit
    // flips, a longer message and a different member. That makes 90 checks for 15 cases.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& e = es[cases[i].entropy];
        const auto& msg = messages[cases[i].message];
        auto sig = vrf.sign(e, msg);
        ASSERT_TRUE(sig.has_value());
        EXPECT_EQ(hex(*sig), expected[i].get<std::string>()) << "case " << i;
        // The member key is derived here rather than taken from the reference, so the verify step
        // also tests our key derivation.
        const std::string member = hex(vrf.derive_member_key(e));
        // Keeps each check and its expected verdict at the same index.
        auto add = [&](const velmora_vrf::Signature& s, const std::vector<std::uint8_t>& m,
                       const std::string& k, bool ok) {
            checks["cases"].push_back({{"signature", hex(s)}, {"message", hex(m)}, {"member", k}});
            want.push_back(ok);
        };
        add(*sig, msg, member, true);
        for (std::size_t byte : {std::size_t{3}, std::size_t{40}, std::size_t{70}}) {
            auto bent = *sig;
            // The flipped bit moves with the case (bit i % 8), so different bits are tried across
            // cases.
            bent[byte] ^= static_cast<std::uint8_t>(1U << (i % 8));
            add(bent, msg, member, false);
        }
        // The message with one zero byte appended: a minimal change, which also turns the empty
        // message into a one-byte one.
        auto other_msg = msg;
        other_msg.push_back(0);
        add(*sig, other_msg, member, false);
        // The key of an entropy that no case signs with.
        add(*sig, msg, hex(vrf.derive_member_key(filled(0x77))), false);
    }
    // A single reference call runs all 90 checks; verdicts[i] is compared with want[i].
    auto verdicts = velmora_test::oracle("vrf_verify", checks);
    ASSERT_EQ(verdicts.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(verdicts[i].get<bool>(), want[i]) << "check " << i;
}

// Proofs of the small ring domain, for rings of 1, 10 and 255 members with the prover first, in
// the middle and last, are accepted by the reference library, which returns our alias; a proof
// with a flipped bit, or checked against another message or ring, is refused.
TEST(NativeVrfReference, SmallDomainProofsAreAcceptedAndTamperedOnesRefused) {
    // Set before the provider is made and held for the whole test, so every proof below is made in
    // the small domain.
    velmora_test::ScopedEnv domain("COBREL_RING_DOMAIN", "small");
    NativeVrfProvider vrf;
    std::vector<Bytes32> es;
    std::vector<velmora_vrf::MemberKey> keys;
    // 255 keys, so the largest ring below can take every one.
    for (std::size_t i = 0; i < 255; ++i) {
        Bytes32 e = filled(static_cast<std::uint8_t>(i));
        // Bytes 1..31 still equal i, so the 255 entropies stay distinct from each other.
        e[0] = 0xee;  // distinct from the other tests' entropies
        es.push_back(e);
        keys.push_back(vrf.derive_member_key(e));
    }
    Bytes32 ctx = filled(0xc0);
    const std::string message_text = "ring message";
    const std::vector<std::uint8_t> message(message_text.begin(), message_text.end());
    struct Made {
        std::string name;
        std::string proof;
        std::size_t ring_size;
        std::string message;
        std::string alias;                                 // expected, empty for refusals
        std::vector<velmora_vrf::MemberKey> members = {};  // keys[0..ring_size) when empty
    };
    std::vector<Made> made;
    // Each proof's expected result is the prover's own alias in ctx, since the reference returns
    // the alias of an accepted proof.
    for (std::size_t size : {1, 10, 255}) {
        std::vector<std::size_t> positions{0, size / 2, size - 1};
        // For size 1 the positions {0, 0, 0} collapse to {0}. Size 10 gives {0, 5, 9} and size 255
        // gives {0, 127, 254}, so `made` holds seven proofs: 1@0, then 10@0, 10@5, 10@9, then the
        // three of 255.
        positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
        for (std::size_t pos : positions) {
            std::span<const velmora_vrf::MemberKey> ring(keys.data(), size);
            auto proof = vrf.create_proof(es[pos], ring, ctx, message);
            ASSERT_TRUE(proof) << proof.error().message();
            auto alias = vrf.alias_in_context(es[pos], ctx);
            ASSERT_TRUE(alias);
            const std::string name = std::to_string(size) + "@" + std::to_string(pos);
            made.push_back({name, hex(*proof), size, hex(message), hex(*alias)});
        }
    }
    // Tampering with the 10-member proof whose prover is in the middle.
    const Made base = made[3];
    // Copies the base proof and flips the lowest bit of one byte; the base entry itself is left
    // unchanged.
    auto flipped = [&](std::size_t byte) {
        auto bytes = unhex(base.proof);
        bytes[byte] ^= 0x01;
        return hex(bytes);
    };
    made.push_back({"flipped Pedersen bit", flipped(140), 10, base.message, ""});
    // The offset works out to 192 + 192 + 5 = 389.
    made.push_back({"flipped ring-proof bit", flipped(192 + 4 * 48 + 5), 10, base.message, ""});
    // Same proof and ring, but checked against the one-byte message "x".
    made.push_back({"other message", base.proof, 10, hex(std::vector<std::uint8_t>{'x'}), ""});
    // Ring size 11 means members keys[0..11): the proven ring plus one more member.
    made.push_back({"other ring", base.proof, 11, base.message, ""});
    // The provider keeps prepared rings: a ring of the same size that differs in one member,
    // proved over right after the first one, must be proved over as it is.
    std::vector<velmora_vrf::MemberKey> swapped(keys.begin(), keys.begin() + 10);
    // Only the last member changes; the size stays 10 and the prover, es[5], is still in the ring.
    swapped[9] = keys[200];
    auto swapped_proof = vrf.create_proof(es[5], swapped, ctx, message);
    ASSERT_TRUE(swapped_proof) << swapped_proof.error().message();
    // made[2] is the 10-member proof with prover 5. Its alias is therefore es[5]'s alias in ctx,
    // the same prover as this proof, and this case lists its own members.
    made.push_back({"ring with a swapped member", hex(*swapped_proof), 10, base.message,
                    made[2].alias, swapped});
    // With `members` left empty this is checked against keys[0..10), the ring the swapped proof
    // was not made over, so it must be refused.
    made.push_back(
        {"swapped ring's proof under the first ring", hex(*swapped_proof), 10, base.message, ""});

    nlohmann::json input{{"cases", nlohmann::json::array()}};
    for (const auto& m : made) {
        nlohmann::json members = nlohmann::json::array();
        for (std::size_t i = 0; i < m.ring_size; ++i)
            members.push_back(hex(m.members.empty() ? keys[i] : m.members[i]));
        input["cases"].push_back({{"proof", m.proof},
                                  {"members", members},
                                  {"context", hex(ctx)},
                                  {"message", m.message}});
    }
    auto result = velmora_test::oracle("vrf_validate", input);
    ASSERT_EQ(result.size(), made.size());
    for (std::size_t i = 0; i < made.size(); ++i) {
        // An empty alias marks a case that must be refused, and the reference reports a refusal as
        // null.
        if (made[i].alias.empty())
            EXPECT_TRUE(result[i].is_null()) << made[i].name;
        else
            EXPECT_EQ(result[i], made[i].alias) << made[i].name;
    }
}
