// Ring proofs of both domains against the independent verifier of tests/reference
// (ring_verify: @noble/curves and @noble/hashes only). The full domain has no other oracle.
// Slow (about a minute on two cores: three full-domain proofs, and the verifier's
// multi-scalar multiplications in JavaScript), so labelled "slow".
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora_test/env.hpp"
#include "velmora_test/hex.hpp"
#include "velmora_test/oracle.hpp"
#include "velmora_vrf_native/native_vrf_provider.hpp"

using velmora_test::hex;
using velmora_vrf::MemberKey;
using velmora_vrf_native::NativeVrfProvider;
using Bytes32 = std::array<std::uint8_t, 32>;

namespace {

// Bytes 0 and 1 hold the low and high byte of i and the rest are 0x5c, so the entropies differ for
// every i below 65536, which covers the 16127 used here.
Bytes32 entropy(std::size_t i) {
    Bytes32 e{};
    e.fill(0x5c);
    e[0] = static_cast<std::uint8_t>(i);
    e[1] = static_cast<std::uint8_t>(i >> 8);
    return e;
}

struct Case {
    std::string name;
    std::string domain;
    std::size_t ring_size;  // members 0..ring_size-1 of `keys`, unless `members` is set
    std::string proof;
    bool valid;
    // Null unless the case carries its own member list; in that case ring_size is not read.
    nlohmann::json members = nullptr;
};

}  // namespace

TEST(RingProofVerifier, ProofsOfBothDomainsPassAndTamperedOnesFail) {
    NativeVrfProvider vrf;
    std::vector<MemberKey> keys;
    // Keys for the largest ring proven below (16127 members), and their first members for the
    // smaller ones.
    for (std::size_t i = 0; i < 16127; ++i)
        keys.push_back(vrf.derive_member_key(entropy(i)));
    Bytes32 ctx{};
    ctx.fill(0x77);
    const std::vector<std::uint8_t> message{'f', 'u', 'l', 'l'};
    std::vector<Case> cases;
    // Sets the ring domain only for this one proof. On failure it records the error and returns an
    // empty proof string, so the case is still sent and will fail there.
    auto make = [&](const std::string& domain, std::size_t size, std::size_t prover) {
        velmora_test::ScopedEnv env("COBREL_RING_DOMAIN", domain);
        std::span<const MemberKey> ring(keys.data(), size);
        auto proof = vrf.create_proof(entropy(prover), ring, ctx, message);
        EXPECT_TRUE(proof) << proof.error().message();
        return proof ? hex(*proof) : std::string();
    };
    for (auto [size, prover] :
         {std::pair<std::size_t, std::size_t>{1, 0}, {1000, 500}, {16127, 16126}})
        cases.push_back(
            {"full " + std::to_string(size), "full", size, make("full", size, prover), true});
    // cases now holds full 1, full 1000, full 16127 and small 255, at indices 0 to 3.
    cases.push_back({"small 255", "small", 255, make("small", 255, 17), true});
    {
        auto bent = velmora_test::unhex(cases[1].proof);
        // The offset works out to 192 + 224 = 416, in the 1000-member full-domain proof.
        bent[192 + 7 * 32] ^= 0x02;  // inside the ring proof's evaluations
        cases.push_back({"full 1000, flipped bit", "full", 1000, hex(bent), false});
        // The 255-member small-domain proof from cases[3], checked as though it were a full-domain
        // proof, must be rejected.
        cases.push_back({"small proof under the full domain", "full", 255, cases[3].proof, false});
    }
    // The reference library's own small-domain proofs: the verifier must accept them.
    if (auto root = velmora_test::shared_root()) {
        std::ifstream in(*root / "vectors/ring-vrf/verifiablejs-1.2.0-samples.json");
        // A missing sample file is reported as a failure, but the other cases still run.
        EXPECT_TRUE(in) << "published samples not present";
        if (in) {
            auto samples = nlohmann::json::parse(in);
            nlohmann::json members = nlohmann::json::array();
            for (const auto& m : samples["member_keys"])
                members.push_back(m["member"]);
            for (const auto& p : samples["proofs"])
                cases.push_back({"reference sample", "small", 0, p["proof_788"], true, members});
        }
    }

    // The verifier is given the path to the same reference string file the native code uses.
    nlohmann::json input{
        {"srs", (velmora_test::source_root() / "data/ring/powers-of-tau-bls12-381.bin").string()},
        {"cases", nlohmann::json::array()}};
    for (const auto& c : cases) {
        nlohmann::json members = c.members;
        if (members.is_null()) {
            members = nlohmann::json::array();
            for (std::size_t i = 0; i < c.ring_size; ++i)
                members.push_back(hex(keys[i]));
        }
        input["cases"].push_back({{"domain", c.domain}, {"members", members}, {"proof", c.proof}});
    }
    auto result =
        velmora_test::oracle("ring_verify", input, velmora_test::ring_verify_timeout(input));
    ASSERT_EQ(result.size(), cases.size());
    // Answers come back in case order; the case name identifies any mismatch.
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(result[i].get<bool>(), cases[i].valid) << cases[i].name;
}
