// The published ring-VRF vectors (small domain, zero blinding rows) reproduce byte for byte:
// the ring commitment and the 592-byte ring proof.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "ring_test_util.hpp"
#include "velmora_ring_proof/ring_proof.hpp"
#include "velmora_test/hex.hpp"
#include "velmora_test/oracle.hpp"

using namespace velmora_ring_proof;
namespace vb = velmora_bandersnatch;
using velmora_test::hex;
using velmora_test::unhex;

// Each vector names its ring as concatenated 32-byte keys plus the prover's own key, and the ring
// is committed and proven over the small domain. Both the commitment and the proof must equal the
// published hex exactly.
TEST(RingVectors, ProofsAndCommitmentsReproduce) {
    auto dir = velmora_test::shared_root();
    if (!dir) FAIL() << "published vectors not present";
    std::ifstream in(*dir / "vectors/ring-vrf/bandersnatch_sha-512_ell2_ring.json");
    ASSERT_TRUE(in);
    const auto vectors = nlohmann::json::parse(in);
    const Srs& srs = ring_test::srs();
    ASSERT_FALSE(vectors.empty());
    for (const auto& v : vectors) {
        const std::string name = v["comment"];
        auto ring_bytes = unhex(v["ring_pks"].get<std::string>());
        auto pk = unhex(v["pk"].get<std::string>());
        std::vector<vb::Point> ring;
        // The index starts at the byte count, a value no key position can reach, so it stays there
        // if the prover's key is never found. For example, three keys give 96 bytes, the start
        // value is 96, and a match at offset 64 sets it to 2.
        std::size_t index = ring_bytes.size();
        // The loop stops at the last whole 32-byte key, and each key must decode to a point for
        // the case to continue.
        for (std::size_t off = 0; off + 32 <= ring_bytes.size(); off += 32) {
            auto p = vb::decode(std::span<const std::uint8_t, 32>(ring_bytes.data() + off, 32));
            ASSERT_TRUE(p) << name;
            // The index only changes while it still holds the start value, so a key listed twice
            // keeps its first position.
            if (index == ring_bytes.size() &&
                std::equal(pk.begin(), pk.end(), ring_bytes.begin() + off))
                index = off / 32;
            ring.push_back(*p);
        }
        // This fails when the prover's key was absent from the ring.
        ASSERT_LT(index, ring.size()) << name;
        auto blinding_bytes = unhex(v["blinding"].get<std::string>());
        // The blinding factor must be a canonical little-endian scalar, otherwise the case stops
        // here.
        auto t = vb::Fr::from_bytes_le_canonical(
            std::span<const std::uint8_t, 32>(blinding_bytes.data(), 32));
        ASSERT_TRUE(t) << name;

        auto com = commit_ring(srs, RingDomain::Small, ring);
        ASSERT_TRUE(com) << com.error();
        EXPECT_EQ(hex(*com), v["ring_pks_com"].get<std::string>()) << name;
        // Both ways of committing the accumulator's columns give the published bytes.
        for (const auto& [threads, from_basis] :
             {std::pair{1U, false}, std::pair{0U, false}, std::pair{1U, true}}) {
            // There are three runs: one thread, a thread count of zero, and the accumulator
            // committed from the basis. Each proof is compared byte for byte with the same vector,
            // so none of these choices may change a single output byte.
            auto proof = prove(srs, RingDomain::Small, ring, index, *t,
                               {.threads = threads,
                                .deterministic_for_tests = true,
                                .accumulator_from_basis_for_tests = from_basis});
            ASSERT_TRUE(proof) << proof.error();
            EXPECT_EQ(hex(*proof), v["ring_proof"].get<std::string>())
                << name << " threads " << threads << " from basis " << from_basis;
        }
    }
}
