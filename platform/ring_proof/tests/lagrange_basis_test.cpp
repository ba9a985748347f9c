// The Lagrange bases derived from the powers of tau: the derivation agrees with the installed
// file and with direct evaluation, the check catches a wrong point, and the file reader refuses
// what is not the published derivation.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ring_test_util.hpp"
#include "velmora_bls12_381/msm.hpp"
#include "velmora_ring_proof/lagrange_basis.hpp"
#include "velmora_ring_proof/poly.hpp"

using namespace velmora_ring_proof;
namespace bls = velmora_bls12_381;

TEST(LagrangeBasis, DerivationMatchesTheInstalledFileAndDirectEvaluation) {
    const Srs& srs = ring_test::srs();
    const auto basis = derive_lagrange_basis(srs.g1, 512, 0);
    ASSERT_EQ(basis.size(), 512U);
    const LagrangeTables* loaded = srs.lagrange_for(512);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(basis, loaded->basis);
    ASSERT_NE(srs.lagrange_for(16384), nullptr);
    EXPECT_TRUE(check_lagrange_basis(srs.g1, srs.lagrange_for(16384)->basis, 0));
    // L_i(tau) G from L_i's coefficients (an MSM over the powers) for a few rows.
    const Domain d(512);
    for (std::size_t row : {0U, 1U, 255U, 511U}) {
        std::vector<Fq> e(512, Fq::zero());
        e[row] = Fq::one();
        d.ifft(e, 1);
        std::vector<bls::Scalar> k(512);
        for (std::size_t i = 0; i < 512; ++i)
            k[i] = e[i].to_limbs();
        EXPECT_TRUE(bls::equal(bls::msm(srs.g1, k, 1), bls::G1::from_affine(basis[row]))) << row;
    }
    // The prefix sums end in the sum of all Lagrange polynomials, which is 1.
    EXPECT_EQ(loaded->prefix.back(), bls::generator());
}

TEST(LagrangeBasis, CheckRefusesAWrongPointOrSize) {
    const Srs& srs = ring_test::srs();
    auto basis = srs.lagrange_for(512)->basis;
    EXPECT_TRUE(check_lagrange_basis(srs.g1, basis, 1));
    for (std::size_t row : {0U, 300U, 511U}) {
        auto bent = basis;
        bent[row] = basis[(row + 1) % 512];
        EXPECT_FALSE(check_lagrange_basis(srs.g1, bent, 1)) << row;
    }
    EXPECT_FALSE(check_lagrange_basis(srs.g1, std::span(basis).first(511), 1));
    EXPECT_FALSE(check_lagrange_basis(std::span(srs.g1).first(100), basis, 1));
}

TEST(LagrangeBasis, FileReaderRefusesAnythingButThePublishedDerivation) {
    const Srs& srs = ring_test::srs();
    const auto good = encode_lagrange_basis(srs.lagrange_for(512)->basis);
    ASSERT_TRUE(decode_lagrange_basis(good, 512));
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::size_t n;
        std::string error;
    };
    auto flipped = good;
    flipped[8 + 96 * 7 + 20] ^= 1;
    auto shorter = good;
    shorter.pop_back();
    const std::vector<Case> cases{
        {"flipped bit", flipped, 512, "is corrupt (SHA-256 mismatch)"},
        {"one byte short", shorter, 512, "has 49159 bytes, expected 49160"},
        {"empty", {}, 512, "has 0 bytes, expected 49160"},
        {"another domain's size", good, 1024, "no Lagrange basis is known for a domain of 1024"},
        {"small file for the full domain", good, 16384, "has 49160 bytes, expected 1572872"},
    };
    for (const auto& c : cases) {
        auto r = decode_lagrange_basis(c.bytes, c.n);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
    }
}

// A basis file that was damaged is derived again and rewritten; a good one is read as it is.
TEST(LagrangeBasis, DamagedFileIsDerivedAgain) {
    const Srs& srs = ring_test::srs();
    const velmora_test::ScratchDir scratch("lagrange-basis-test");
    const auto& dir = scratch.path();
    const auto srs_path = dir / "powers.bin";
    const auto path = lagrange_basis_path(srs_path, 512);
    EXPECT_EQ(path, dir / "lagrange-basis-512.bin");
    auto bytes = encode_lagrange_basis(srs.lagrange_for(512)->basis);
    bytes[100] ^= 0x40;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    auto basis = load_or_derive_lagrange_basis(srs.g1, srs_path, 512, 0);
    ASSERT_TRUE(basis) << basis.error();
    EXPECT_EQ(*basis, srs.lagrange_for(512)->basis);
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> rewritten((std::istreambuf_iterator<char>(in)), {});
    EXPECT_TRUE(decode_lagrange_basis(rewritten, 512));
    // Too few powers to derive from, and no file: an error, not a crash.
    std::filesystem::remove(path);
    auto none = load_or_derive_lagrange_basis(std::span(srs.g1).first(100), srs_path, 512, 0);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "the reference string is too short for a domain of 512");
}
