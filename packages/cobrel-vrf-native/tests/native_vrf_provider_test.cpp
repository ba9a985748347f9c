/*
 * Tests NativeVrfProvider against published samples and its own contracts. Keys, aliases and
 * signatures are deterministic and bound to their inputs, and a signature refuses any bent bit.
 * create_proof fails with a ProofCreation error whose text names the fault, for every bad ring,
 * setting or reference-string file. A proof has a fixed Pedersen part, a randomised ring part and
 * zero tail bytes. The proof tests need the reference string at ring_test_params's path or at
 * COBREL_RING_PARAMS.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora_test/env.hpp"
#include "velmora_test/hex.hpp"
#include "velmora_test/oracle.hpp"
#include "velmora_test/scratch_dir.hpp"
#include "velmora_vrf_native/native_vrf_provider.hpp"

using velmora_test::hex;
using velmora_test::unhex;
using velmora_vrf::MemberKey;
using velmora_vrf::VrfError;
using velmora_vrf_native::NativeVrfProvider;

namespace {

std::array<std::uint8_t, 32> filled(std::uint8_t b) {
    std::array<std::uint8_t, 32> out;
    out.fill(b);
    return out;
}

std::vector<std::uint8_t> utf8(const std::string& s) {
    return {s.begin(), s.end()};
}

std::string ring_test_params() {
    return (velmora_test::source_root() / "data/ring/powers-of-tau-bls12-381.bin").string();
}

}  // namespace

// Samples produced by the reference library (entropy = 32 equal bytes), when present.
TEST(NativeVrfProvider, PublishedSamplesReproduce) {
    auto root = velmora_test::shared_root();
    // Missing samples count as a failure, not a skip.
    if (!root) FAIL() << "published samples not present";
    std::ifstream in(*root / "vectors" / "ring-vrf" / "verifiablejs-1.2.0-samples.json");
    if (!in) FAIL() << "published samples not present";
    auto samples = nlohmann::json::parse(in);
    NativeVrfProvider vrf;
    ASSERT_FALSE(samples["member_keys"].empty());
    for (const auto& s : samples["member_keys"]) {
        auto e = filled(s["entropy_byte"].get<std::uint8_t>());
        EXPECT_EQ(hex(vrf.derive_member_key(e)), s["member"]);
    }
    ASSERT_FALSE(samples["signatures"].empty());
    for (const auto& s : samples["signatures"]) {
        auto e = filled(s["entropy_byte"].get<std::uint8_t>());
        auto msg = utf8(s["message_utf8"]);
        auto sig = vrf.sign(e, msg);
        ASSERT_TRUE(sig.has_value());
        EXPECT_EQ(hex(*sig), s["signature_96"]);
        // The sample's "verifies" value is compared as given, so a sample may expect rejection.
        EXPECT_EQ(velmora_vrf_native::verify_signature(vrf.derive_member_key(e), msg, *sig),
                  s["verifies"].get<bool>());
    }
}

TEST(NativeVrfProvider, KeysAndAliasesAreStableAndContextBound) {
    NativeVrfProvider vrf;
    auto e1 = filled(0x11), e2 = filled(0x22);
    auto ctx_a = filled(0xa0), ctx_b = filled(0xb0);
    EXPECT_EQ(vrf.derive_member_key(e1), vrf.derive_member_key(e1));
    EXPECT_NE(vrf.derive_member_key(e1), vrf.derive_member_key(e2));
    auto a1 = vrf.alias_in_context(e1, ctx_a);
    ASSERT_TRUE(a1.has_value());
    EXPECT_EQ(a1, vrf.alias_in_context(e1, ctx_a));
    // Changing the context alone must change the alias; changing the entropy alone is checked
    // next.
    EXPECT_NE(a1, vrf.alias_in_context(e1, ctx_b));
    EXPECT_NE(a1, vrf.alias_in_context(e2, ctx_a));
    // Signing is deterministic too.
    auto msg = utf8("payload");
    EXPECT_EQ(vrf.sign(e1, msg), vrf.sign(e1, msg));
}

TEST(NativeVrfProvider, SignatureCheckRefusesAnyFlippedBitAndOtherSigners) {
    NativeVrfProvider vrf;
    auto e = filled(0x42);
    auto msg = utf8("lite person registration");
    auto sig = vrf.sign(e, msg);
    ASSERT_TRUE(sig.has_value());
    const MemberKey member = vrf.derive_member_key(e);
    ASSERT_TRUE(velmora_vrf_native::verify_signature(member, msg, *sig));
    for (std::size_t i = 0; i < sig->size(); ++i) {
        auto bent = *sig;
        // Flips one bit per byte, cycling bit positions, e.g. byte 9 flips bit 1 (mask 0x02), so
        // all 96 bytes of output, c and s are exercised.
        bent[i] ^= static_cast<std::uint8_t>(1U << (i % 8));
        EXPECT_FALSE(velmora_vrf_native::verify_signature(member, msg, bent)) << "byte " << i;
    }
    EXPECT_FALSE(
        velmora_vrf_native::verify_signature(vrf.derive_member_key(filled(0x43)), msg, *sig));
    // Only the last letter's case differs, so any change to the message must break the signature.
    EXPECT_FALSE(
        velmora_vrf_native::verify_signature(member, utf8("lite person registratioN"), *sig));
}

TEST(NativeVrfProvider, ProofCreationReportsRingOpenFailure) {
    NativeVrfProvider vrf;
    auto e = filled(5);
    auto ctx = filled(0);
    const std::vector<MemberKey> others{vrf.derive_member_key(filled(6)),
                                        vrf.derive_member_key(filled(7))};
    // Neither ring member is derived from the prover's entropy, so its key is not in the ring.
    auto missing = vrf.create_proof(e, others, ctx, utf8("m"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind(), VrfError::Kind::ProofCreation);
    EXPECT_EQ(missing.error().message(),
              "proof creation failed: ring open failed \xe2\x80\x94 member not in ring");
    // An empty ring fails the same way, through the same lookup.
    EXPECT_EQ(vrf.create_proof(e, {}, ctx, {}).error().text(), velmora_vrf::kRingOpenFailed);
}

// Every refusal is a ProofCreation error whose text says what is wrong.
TEST(NativeVrfProvider, ProofCreationErrorsSayWhatIsWrong) {
    NativeVrfProvider vrf;
    auto e = filled(5);
    auto ctx = filled(0);
    const MemberKey self = vrf.derive_member_key(e);
    const std::string params = ring_test_params();

    // Rings with a bad member: not on the curve, outside the prime subgroup, the identity.
    MemberKey off_curve{};
    off_curve[0] = 3;  // y = 3 has no x on the curve
    MemberKey identity{};
    identity[0] = 1;          // y = 1, x = 0
    MemberKey small_order{};  // (0, -1) has order 2
    auto minus_one = unhex("00000000fffffffffe5bfeff02a4bd5305d8a10908d83933487d9d2953a7ed73");
    std::copy(minus_one.begin(), minus_one.end(), small_order.begin());

    const velmora_test::ScratchDir folder("ring-params");
    const std::string tmp = folder.path().string();
    const std::string truncated = tmp + "/ring-params-truncated.bin";
    const std::string corrupt = tmp + "/ring-params-corrupt.bin";
    {
        std::ifstream src(params, std::ios::binary);
        std::vector<char> data((std::istreambuf_iterator<char>(src)), {});
        // Pins the installed file's size, the one the truncated case's expected text quotes.
        ASSERT_EQ(data.size(), 4719088U);
        std::ofstream(truncated, std::ios::binary).write(data.data(), 1000000);
        // One bit flipped past the start keeps the size right, so only the hash check can catch
        // it.
        data[5000] ^= 1;
        std::ofstream(corrupt, std::ios::binary)
            .write(data.data(), static_cast<std::streamsize>(data.size()));
    }

    struct Case {
        const char* name;
        std::vector<MemberKey> ring;
        std::optional<std::string> domain;
        std::optional<std::string> params;
        std::string text;
    };
    // The prover is placed inside the oversized ring so the lookup passes and the capacity check
    // is what refuses it.
    std::vector<MemberKey> too_long(256, vrf.derive_member_key(filled(9)));
    too_long[100] = self;
    // Bad-member cases decode only after the reference string loads, so they need the default
    // file; the domain and thread cases fail before it is read.
    const std::vector<Case> cases{
        {"ring over capacity", too_long, "small", std::nullopt,
         "the ring has 256 members, more than the 255 this ring domain holds"},
        {"off-curve member",
         {self, off_curve},
         "small",
         std::nullopt,
         "ring member 1 is not a valid member key: point not on the curve"},
        {"small-order member",
         {small_order, self},
         "small",
         std::nullopt,
         "ring member 0 is not a valid member key: point not in the prime-order subgroup"},
        {"identity member",
         {self, identity},
         "small",
         std::nullopt,
         "ring member 1 is not a valid member key: the identity point"},
        {"unknown domain",
         {self},
         "medium",
         std::nullopt,
         "COBREL_RING_DOMAIN must be \"small\" or \"full\", not \"medium\""},
        {"bad thread count",
         {self},
         "small",
         std::nullopt,
         "COBREL_RING_THREADS must be a whole number from 1 to 1024, not \"many\""},
        {"missing parameters",
         {self},
         "small",
         tmp + "/absent.bin",
         "ring parameters " + tmp +
             "/absent.bin not found (run scripts/install-ring-params or set COBREL_RING_PARAMS)"},
        {"truncated parameters",
         {self},
         "small",
         truncated,
         "ring parameters " + truncated + " has 1000000 bytes, expected 4719088 (truncated)"},
        {"corrupt parameters",
         {self},
         "small",
         corrupt,
         "ring parameters " + corrupt + " are corrupt (SHA-256 mismatch)"},
    };
    for (const auto& c : cases) {
        // Each case sets the three variables only for its own iteration; the thread count is
        // "many" only in the bad-thread case.
        velmora_test::ScopedEnv domain("COBREL_RING_DOMAIN", c.domain);
        velmora_test::ScopedEnv path("COBREL_RING_PARAMS", c.params);
        velmora_test::ScopedEnv threads("COBREL_RING_THREADS",
                                        std::string(c.name) == "bad thread count"
                                            ? std::optional<std::string>("many")
                                            : std::nullopt);
        auto r = vrf.create_proof(e, c.ring, ctx, utf8("m"));
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error().kind(), VrfError::Kind::ProofCreation) << c.name;
        // text() is compared, not message(), so the expected strings carry no kind prefix.
        EXPECT_EQ(r.error().text(), c.text) << c.name;
    }
}

// The proof's layout: the Pedersen part is deterministic, the ring part is randomised, and the
// last four bytes are zero.
TEST(NativeVrfProvider, ProofsHaveTheDeployedLayout) {
    // The small domain keeps the proof quick; the three-member ring puts the prover at index 1.
    velmora_test::ScopedEnv domain("COBREL_RING_DOMAIN", "small");
    NativeVrfProvider vrf;
    auto e = filled(5);
    auto ctx = filled(0xc0);
    std::vector<MemberKey> ring{vrf.derive_member_key(filled(1)), vrf.derive_member_key(e),
                                vrf.derive_member_key(filled(2))};
    auto p1 = vrf.create_proof(e, ring, ctx, utf8("m"));
    // The second call finds the ring prepared by the first in the provider's cache.
    auto p2 = vrf.create_proof(e, ring, ctx, utf8("m"));
    ASSERT_TRUE(p1 && p2) << (p1 ? p2.error() : p1.error()).message();
    // Bytes 0–191 are the Pedersen points and scalars, equal for equal inputs.
    EXPECT_TRUE(std::equal(p1->begin(), p1->begin() + 192, p2->begin()));
    // Bytes 192–783 are the ring proof, which must differ between two proofs.
    EXPECT_FALSE(std::equal(p1->begin() + 192, p1->begin() + 784, p2->begin() + 192));
    EXPECT_TRUE(std::all_of(p1->end() - 4, p1->end(), [](std::uint8_t b) { return b == 0; }));
}
