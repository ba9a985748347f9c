// The field products built at -O0 and at -Og (this file is compiled at both, see CMakeLists.txt):
// unoptimised the portable product runs, at -Og the assembly one on CPUs with MULX/ADX, which must
// find its registers there. Either must give the known Montgomery products a * b / 2^(64 n) mod m
// below, worked out apart from this code with big integers.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>

#include "velmora_bandersnatch/field.hpp"
#include "velmora_bls12_381/fp.hpp"

namespace {

namespace vb = velmora_bandersnatch;
namespace bls = velmora_bls12_381;

template <std::size_t N>
using Limbs = std::array<std::uint64_t, N>;

template <std::size_t N>
constexpr Limbs<N> minus(Limbs<N> m, std::uint64_t k) {
    m[0] -= k;  // the lowest limbs of these moduli are far above k
    return m;
}

constexpr Limbs<4> kOne4{1, 0, 0, 0};
constexpr Limbs<6> kOne6{1, 0, 0, 0, 0, 0};
constexpr Limbs<4> kAllOnes4{~0ULL, ~0ULL, ~0ULL, ~0ULL};

// a below the modulus, b any 256-bit value: the factors the Bandersnatch product takes.
struct BandersnatchProduct {
    const char* name;
    const vb::detail::Params& field;
    Limbs<4> a, b, expected;
};

constexpr Limbs<4> kQ = vb::Fq::P.modulus;
constexpr Limbs<4> kQx{0x0e9582c7bb408416, 0xe822e4a7a6617b08, 0x636e03bcea94bbbd,
                       0x0cc976e4e9370e2e};
constexpr Limbs<4> kQy{0xe347cc34b69a57c5, 0x5711c9267f163e00, 0xc17b1ead7135633e,
                       0x5bd9ae2ffad6e3da};
constexpr Limbs<4> kR = vb::Fr::P.modulus;
constexpr Limbs<4> kRx{0xcaad60bb195cc81d, 0x201a88eb8b8cb115, 0xad092ce323455ee8,
                       0x1c56895002f2e1b8};
constexpr Limbs<4> kRy{0x09ea9d4e81ffeda1, 0x8500e10d08170412, 0xb41775d7875cc28b,
                       0x074e1ac58f55a894};
const BandersnatchProduct kBandersnatch[] = {
    {"Fq: (m-1)^2",
     vb::Fq::P,
     minus(kQ, 1),
     minus(kQ, 1),
     {0x13f75b69fe75c040, 0xab6fca8f09dc705f, 0x7204078a4f77266a, 0x1bbe869330009d57}},
    {"Fq: (m-1)(2^256-1)",
     vb::Fq::P,
     minus(kQ, 1),
     kAllOnes4,
     {0x13f75b69fe75c03f, 0xab6fca8f09dc705f, 0x7204078a4f77266a, 0x1bbe869330009d57}},
    {"Fq: x y",
     vb::Fq::P,
     kQx,
     kQy,
     {0xa663d365f14b5123, 0xa478663857a6d985, 0x1217b6c2396986dd, 0x359ea0d20a1867e1}},
    {"Fq: R^2 x (into Montgomery form)",
     vb::Fq::P,
     vb::Fq::P.r2,
     kQx,
     {0x16aa258c29be642c, 0x0d757d67db30ed4b, 0xbee8f7419a64f9a1, 0x5fbecb76bb808b4f}},
    {"Fq: x 1 (out of Montgomery form)",
     vb::Fq::P,
     kQx,
     kOne4,
     {0xf9402e68ca8d225f, 0x0cb5124de28b2941, 0x18e12c8cdd4c69b7, 0x308b161da69f1285}},
    {"Fq: (m-1)(m-10), final subtraction",
     vb::Fq::P,
     minus(kQ, 1),
     minus(kQ, 10),
     {0xc7a99225f099827e, 0x0ae2a190629fabb8, 0x0db49b570763d020, 0x2d95f3198ccb2ada}},
    {"Fq: (m-4)(m-31), no final subtraction",
     vb::Fq::P,
     minus(kQ, 4),
     minus(kQ, 31),
     {0xabd0477441091ee3, 0x8daa88f1c6f6022a, 0x6c662e1566612310, 0x4e5d3adf8975052d}},
    {"Fr: (m-1)^2, no final subtraction",
     vb::Fr::P,
     minus(kR, 1),
     minus(kR, 1),
     {0x6246f8b90f7c4aad, 0x43f39be2ffd050c6, 0x598fb2877f713be0, 0x1ba1957175f1d132}},
    {"Fr: (m-1)(2^256-1), final subtraction",
     vb::Fr::P,
     minus(kR, 1),
     kAllOnes4,
     {0x6246f8b90f7c4aac, 0x43f39be2ffd050c6, 0x598fb2877f713be0, 0x1ba1957175f1d132}},
    {"Fr: x y",
     vb::Fr::P,
     kRx,
     kRy,
     {0xc2993aadbfdb59c1, 0xfcf720605a5826a8, 0xceb9f5367fead5c6, 0x0521530d87af2378}},
    {"Fr: x 1 (out of Montgomery form)",
     vb::Fr::P,
     kRx,
     kOne4,
     {0x9cd8296a372ac6fe, 0x66542b0a7a325d8f, 0xa693e857fb9c2f2c, 0x105602bdb6bb8627}},
};

// Both factors below p, as the BLS12-381 product takes them.
struct FpProduct {
    const char* name;
    Limbs<6> a, b, expected;
};

constexpr Limbs<6> kP = bls::detail::kModulus;
constexpr Limbs<6> kPx{0xaebb629dd02fac38, 0x112a17505e765dbd, 0xce3a8d48f495816a,
                       0x92b5fff4b6c3a280, 0xa36f788378d2839e, 0x198ccc683517fbd8};
constexpr Limbs<6> kPy{0x75c18c7b4025fb31, 0xa03614e78f1bf8eb, 0xf382d6c406f5c5df,
                       0xf792e59e10dac215, 0xe14e3ccd4d13ddbf, 0x093135950876c384};
constexpr Limbs<6> kPHalf{0xdcff7fffffffd555, 0x0f55ffff58a9ffff, 0xb39869507b587b12,
                          0xb23ba5c279c2895f, 0x258dd3db21a5d66b, 0x0d0088f51cbff34d};  // (p-1)/2
const FpProduct kFp[] = {
    {"Fp: 0 (p-1)", {}, minus(kP, 1), {}},
    {"Fp: ((p-1)/2)^2",
     kPHalf,
     kPHalf,
     {0xfd34e0964e02d208, 0x1ff8449d36263ebe, 0x4d0faa5e45255b72, 0xc5e5eac5162a237a,
      0x7b579909cf13d4e2, 0x053fb1c07a3ec33a}},
    {"Fp: (p-1)^2",
     minus(kP, 1),
     minus(kP, 1),
     {0xf4d38259380b4820, 0x7fe11274d898fafb, 0x343ea97914956dc8, 0x1797ab1458a88de9,
      0xed5e64273c4f538b, 0x14fec701e8fb0ce9}},
    {"Fp: x y",
     kPx,
     kPy,
     {0x1962338d1f96de82, 0x467021f070b7b742, 0x5e27b9dff325e063, 0x8f8d607fca41067b,
      0xbea756413d658825, 0x0d28fec85caefdb0}},
    {"Fp: R^2 x (into Montgomery form)",
     bls::detail::kR2,
     kPx,
     {0x7faab331b44baff7, 0xfd6ab7f7885e2629, 0x8335812fa34a6029, 0xc8cf83395db5da4f,
      0x9448e6a444c15983, 0x13013ff9c4607d39}},
    {"Fp: x 1 (out of Montgomery form)",
     kPx,
     kOne6,
     {0x9e7badd1b0e5da36, 0xd0c51d72e2bbaaaa, 0x35d8c355e3e7b6de, 0x3bb38781b9be2047,
      0xdce9421d1a8dec24, 0x0c79305e0e0a8006}},
    {"Fp: (p-1)(p-10), final subtraction",
     minus(kP, 1),
     minus(kP, 10),
     {0xc04b177c30737be8, 0x096ab89aeb59cdd9, 0xd0ec09b3184e98b4, 0xc83252a3da6cf520,
      0xecd2abd640bbdcb3, 0x01eb36c14dcf4c50}},
    {"Fp: (p-2)(p-17), no final subtraction",
     minus(kP, 2),
     minus(kP, 17),
     {0xe6324fd971889437, 0xbfc073a81075557d, 0x0e2c4b1ab72e9ed1, 0x898fc1ae1759dec9,
      0x9a9e9cfce98dddc1, 0x0bb98a8ce0da64cb}},
};

// Every product of a header inlined into one function, as the curve formulas inline theirs: with
// that many, -Og leaves std::array's operator[] a call, and an operand named through it would take
// a register of its own. One function per header: GCC 12 takes minutes over a function where the
// assembly of both finds no registers.
template <std::size_t... I>
std::array<Limbs<4>, sizeof...(I)> bandersnatch_products(std::index_sequence<I...>) {
    return {
        vb::detail::mont_mul(kBandersnatch[I].a, kBandersnatch[I].b, kBandersnatch[I].field)...};
}

template <std::size_t... P>
std::array<Limbs<6>, sizeof...(P)> bls12_381_products(std::index_sequence<P...>) {
    return {bls::detail::mont_mul(kFp[P].a, kFp[P].b)...};
}

template <typename Case, std::size_t K, std::size_t N>
void expect_products(const Case (&cases)[K], const std::array<Limbs<N>, K>& got) {
    for (std::size_t i = 0; i < K; ++i)
        EXPECT_EQ(got[i], cases[i].expected) << cases[i].name;
}

}  // namespace

TEST(UnoptimisedProducts, MatchKnownProducts) {
    expect_products(kBandersnatch,
                    bandersnatch_products(std::make_index_sequence<std::size(kBandersnatch)>()));
    expect_products(kFp, bls12_381_products(std::make_index_sequence<std::size(kFp)>()));
}
