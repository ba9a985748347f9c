// Multiples of the generator, both encodings and multi-scalar sums against @noble/curves.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_util.hpp"
#include "velmora_bls12_381/msm.hpp"
#include "velmora_test/hex.hpp"
#include "velmora_test/oracle.hpp"

using namespace velmora_bls12_381;
using velmora_test::hex;

namespace {

// Scalar limbs are little-endian, so byte i of the integer is taken from limb i / 8 at bit 8 * (i
// % 8) and stored at position 31 - i, giving big-endian bytes; Scalar{1, 0, 0, 0}, for example,
// gives 31 zero bytes and then 01.
std::string to_hex_be(const Scalar& k) {
    std::array<std::uint8_t, 32> be{};
    for (std::size_t i = 0; i < 32; ++i)
        be[31 - i] = static_cast<std::uint8_t>(k[i / 8] >> (8 * (i % 8)));
    return hex(be);
}

}  // namespace

TEST(Bls12381Reference, MultiplesAndSumsMatchNoble) {
    std::mt19937_64 rng(12381);
    // Zero, one and two lead the list, so the identity's encodings and the smallest multiples are
    // compared too.
    std::vector<Scalar> ks{Scalar{}, Scalar{1, 0, 0, 0}, Scalar{2, 0, 0, 0}};
    for (int i = 0; i < 20; ++i)
        ks.push_back(test_util::random_scalar(rng));
    // The oracle receives one hex scalar per generator multiple and, for each MSM, the multipliers
    // that rebuild its bases from the generator together with their scalars.
    nlohmann::json input{{"muls", nlohmann::json::array()}, {"msms", nlohmann::json::array()}};
    for (const auto& k : ks)
        input["muls"].push_back(to_hex_be(k));
    const std::vector<std::size_t> sizes{1, 40, 700};
    std::vector<std::pair<std::vector<G1Affine>, std::vector<Scalar>>> msms;
    for (std::size_t n : sizes) {
        nlohmann::json mults = nlohmann::json::array(), scalars = nlohmann::json::array();
        std::vector<G1> bases;
        std::vector<Scalar> sc;
        for (std::size_t i = 0; i < n; ++i) {
            // Each base is m times the generator, so a single-limb multiplier is all the oracle
            // needs to rebuild the same point.
            std::uint64_t m = rng() >> 1;
            bases.push_back(test_util::times_generator(m));
            sc.push_back(test_util::random_scalar(rng));
            mults.push_back(to_hex_be(Scalar{m, 0, 0, 0}));
            scalars.push_back(to_hex_be(sc.back()));
        }
        input["msms"].push_back({{"multipliers", mults}, {"scalars", scalars}});
        msms.emplace_back(to_affine(bases), sc);
    }
    // expected["muls"][i] carries both encodings of the i-th multiple, while expected["msms"][i]
    // is the compressed hex of the i-th sum.
    auto expected = velmora_test::oracle("bls_g1", input);
    const G1 g = G1::from_affine(generator());
    for (std::size_t i = 0; i < ks.size(); ++i) {
        auto p = mul(g, ks[i]).to_affine();
        EXPECT_EQ(hex(encode_compressed(p)), expected["muls"][i]["compressed"]) << i;
        EXPECT_EQ(hex(encode_uncompressed(p)), expected["muls"][i]["uncompressed"]) << i;
    }
    for (std::size_t i = 0; i < msms.size(); ++i)
        EXPECT_EQ(hex(encode_compressed(msm(msms[i].first, msms[i].second).to_affine())),
                  expected["msms"][i])
            << sizes[i];
}
