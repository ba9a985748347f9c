// Constant-time check: runs secret-key operations under valgrind (memcheck) with the secret
// marked undefined, so any branch or memory index that depends on it is reported as a use of an
// uninitialised value, and the run fails. Outputs are marked defined again before they are used:
// they are meant to be public.
//
// Run by ctest as: valgrind --error-exitcode=1 ctime_tests. Alone (without valgrind) the marks
// are no-ops and the program only checks that it runs.
#include <valgrind/memcheck.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <type_traits>
#include <vector>

#include "velmora_bandersnatch/curve.hpp"
#include "velmora_bls12_381/g1_complete.hpp"
#include "velmora_sr25519/sr25519.hpp"

namespace {

template <class T>
void secret(T& value) {
    VALGRIND_MAKE_MEM_UNDEFINED(&value, sizeof value);
}
template <class T>
void declassify(T& value) {
    VALGRIND_MAKE_MEM_DEFINED(&value, sizeof value);
}

// The Keypair's first member is its 64 secret bytes (scalar || nonce).
static_assert(std::is_standard_layout_v<velmora_sr25519::Keypair>);
void secret_key_of(velmora_sr25519::Keypair& keypair) {
    VALGRIND_MAKE_MEM_UNDEFINED(&keypair, 64);
}

void sr25519_sign() {
    std::array<std::uint8_t, 32> mini{};
    for (std::size_t i = 0; i < mini.size(); ++i)
        mini[i] = static_cast<std::uint8_t>(i * 7 + 1);
    auto keypair = velmora_sr25519::Keypair::from_mini_secret(mini);
    secret_key_of(keypair);
    const std::array<std::uint8_t, 5> message = {'h', 'e', 'l', 'l', 'o'};
    auto signature = keypair.sign(message);
    declassify(signature);
    std::printf("sr25519 sign: %02x\n", signature[0]);
}

void sr25519_derive_hard() {
    std::array<std::uint8_t, 32> mini{};
    mini.fill(0x42);
    auto parent = velmora_sr25519::Keypair::from_mini_secret(mini);
    secret_key_of(parent);
    const auto chain_code = velmora_sr25519::junction_chain_code("Alice");
    auto child = velmora_sr25519::derive_hard(parent, chain_code);
    auto public_key = child.public_key();
    declassify(public_key);
    std::printf("sr25519 derive_hard: %02x\n", public_key[0]);
}

void bandersnatch_mul_generator() {
    std::array<std::uint8_t, 32> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(0x5a ^ i);
    auto k = velmora_bandersnatch::Fr::from_bytes_le_mod(bytes);
    secret(k);
    auto point = velmora_bandersnatch::mul_generator(k);
    declassify(point);
    auto encoded = velmora_bandersnatch::encode(point);
    std::printf("bandersnatch mul_generator: %02x\n", encoded[0]);
}

// A ring prover's sums over secret rows and values: a lookup at a secret row, then a sum of
// multiples with secret scalars (public points and the looked-up one).
void bls12_381_secret_sums() {
    namespace bls = velmora_bls12_381;
    std::vector<bls::G1> multiples{bls::G1::from_affine(bls::generator())};
    for (int i = 0; i < 3; ++i)
        multiples.push_back(bls::dbl(multiples.back()));
    const auto table = bls::to_affine(multiples);
    std::size_t row = 2;
    secret(row);
    std::vector<bls::G1Complete> points{
        bls::G1Complete::from_affine(table[0]),
        bls::G1Complete::from_affine(bls::lookup_constant_time(table, row))};
    std::array<std::array<std::uint64_t, 4>, 2> scalars{
        {{0x0123456789abcdefULL, 1, 2, 3}, {0xfedcba9876543210ULL, 4, 5, 6}}};
    secret(scalars);
    auto sum = bls::msm_constant_time(points, scalars);
    declassify(sum);
    std::printf("bls12_381 secret sums: %02x\n",
                bls::encode_compressed(sum.to_jacobian().to_affine())[0]);
}

}  // namespace

int main() {
    sr25519_sign();
    sr25519_derive_hard();
    bandersnatch_mul_generator();
    bls12_381_secret_sums();
    return 0;
}
