#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora_test/hex.hpp"
#include "velmora_test/oracle.hpp"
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

}  // namespace

// Samples produced by the reference library (entropy = 32 equal bytes), when present.
TEST(NativeVrfProvider, PublishedSamplesReproduce) {
    auto root = velmora_test::shared_root();
    if (!root) GTEST_SKIP() << "published samples not present";
    std::ifstream in(*root / "vectors" / "ring-vrf" / "verifiablejs-1.2.0-samples.json");
    if (!in) GTEST_SKIP() << "published samples not present";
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
        bent[i] ^= static_cast<std::uint8_t>(1U << (i % 8));
        EXPECT_FALSE(velmora_vrf_native::verify_signature(member, msg, bent)) << "byte " << i;
    }
    EXPECT_FALSE(
        velmora_vrf_native::verify_signature(vrf.derive_member_key(filled(0x43)), msg, *sig));
    EXPECT_FALSE(
        velmora_vrf_native::verify_signature(member, utf8("lite person registratioN"), *sig));
}

TEST(NativeVrfProvider, ProofCreationReportsRingOpenAndUnavailability) {
    NativeVrfProvider vrf;
    auto e = filled(5);
    auto ctx = filled(0);
    const std::vector<MemberKey> others{vrf.derive_member_key(filled(6)),
                                        vrf.derive_member_key(filled(7))};
    auto missing = vrf.create_proof(e, others, ctx, utf8("m"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind(), VrfError::Kind::ProofCreation);
    EXPECT_EQ(missing.error().message(),
              "proof creation failed: ring open failed \xe2\x80\x94 member not in ring");
    EXPECT_FALSE(vrf.create_proof(e, {}, ctx, {}).has_value());

    auto ring = others;
    ring.push_back(vrf.derive_member_key(e));
    auto unavailable = vrf.create_proof(e, ring, ctx, utf8("m"));
    ASSERT_FALSE(unavailable.has_value());
    EXPECT_EQ(unavailable.error().kind(), VrfError::Kind::ProofCreation);
    EXPECT_NE(unavailable.error().text(), velmora_vrf::kRingOpenFailed);
}
