#pragma once
// Arithmetic modulo p = 2^255 - 19 in radix 2^51: five 64-bit limbs, products through 128-bit
// integers. Every operation is branch-free. Limb bounds: products, squares and differences come
// out below 2^52; sums of two such values (below 2^53) may feed a product, which accepts limbs
// below 2^54.
#include <array>
#include <cstdint>
#include <span>

namespace velmora_sr25519::detail {

struct Fe {
    std::uint64_t v[5];
};

constexpr std::uint64_t kLow51 = (std::uint64_t{1} << 51) - 1;

constexpr Fe kFeZero{{0, 0, 0, 0, 0}};
constexpr Fe kFeOne{{1, 0, 0, 0, 0}};

namespace fe_detail {

__extension__ typedef unsigned __int128 u128;

inline u128 m(std::uint64_t a, std::uint64_t b) {
    return static_cast<u128>(a) * b;
}

// Carries limb overflow upwards (the top one wraps around times 19): limbs below 2^51 + 2^13.
inline Fe weak_reduce(const Fe& a) {
    Fe r = a;
    const std::uint64_t c0 = r.v[0] >> 51, c1 = r.v[1] >> 51, c2 = r.v[2] >> 51, c3 = r.v[3] >> 51,
                        c4 = r.v[4] >> 51;
    r.v[0] = (r.v[0] & kLow51) + c4 * 19;
    r.v[1] = (r.v[1] & kLow51) + c0;
    r.v[2] = (r.v[2] & kLow51) + c1;
    r.v[3] = (r.v[3] & kLow51) + c2;
    r.v[4] = (r.v[4] & kLow51) + c3;
    return r;
}

// The five column sums of a product, carried into limbs below 2^52.
inline Fe carry_columns(u128 c0, u128 c1, u128 c2, u128 c3, u128 c4) {
    Fe r;
    c1 += static_cast<std::uint64_t>(c0 >> 51);
    r.v[0] = static_cast<std::uint64_t>(c0) & kLow51;
    c2 += static_cast<std::uint64_t>(c1 >> 51);
    r.v[1] = static_cast<std::uint64_t>(c1) & kLow51;
    c3 += static_cast<std::uint64_t>(c2 >> 51);
    r.v[2] = static_cast<std::uint64_t>(c2) & kLow51;
    c4 += static_cast<std::uint64_t>(c3 >> 51);
    r.v[3] = static_cast<std::uint64_t>(c3) & kLow51;
    // With input limbs below 2^54, c4 < 5 * 2^108 + 2^64, so this carry is below 2^59.4 and
    // times 19 it still fits beside limb 0.
    const auto carry = static_cast<std::uint64_t>(c4 >> 51);
    r.v[4] = static_cast<std::uint64_t>(c4) & kLow51;
    r.v[0] += carry * 19;
    r.v[1] += r.v[0] >> 51;
    r.v[0] &= kLow51;
    return r;
}

}  // namespace fe_detail

inline Fe fe_add(const Fe& a, const Fe& b) {
    return Fe{
        {a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3], a.v[4] + b.v[4]}};
}

// a - b for limbs of b below 2^54: adds 16p first so that no limb goes negative.
inline Fe fe_sub(const Fe& a, const Fe& b) {
    constexpr std::uint64_t k16p0 = 36028797018963664ULL;  // 16 * (2^51 - 19)
    constexpr std::uint64_t k16pi = 36028797018963952ULL;  // 16 * (2^51 - 1)
    return fe_detail::weak_reduce(
        Fe{{a.v[0] + k16p0 - b.v[0], a.v[1] + k16pi - b.v[1], a.v[2] + k16pi - b.v[2],
            a.v[3] + k16pi - b.v[3], a.v[4] + k16pi - b.v[4]}});
}

inline Fe fe_neg(const Fe& a) {
    return fe_sub(kFeZero, a);
}

inline Fe fe_mul(const Fe& a, const Fe& b) {
    using fe_detail::m;
    const std::uint64_t b1 = b.v[1] * 19, b2 = b.v[2] * 19, b3 = b.v[3] * 19, b4 = b.v[4] * 19;
    const auto c0 =
        m(a.v[0], b.v[0]) + m(a.v[4], b1) + m(a.v[3], b2) + m(a.v[2], b3) + m(a.v[1], b4);
    const auto c1 =
        m(a.v[1], b.v[0]) + m(a.v[0], b.v[1]) + m(a.v[4], b2) + m(a.v[3], b3) + m(a.v[2], b4);
    const auto c2 =
        m(a.v[2], b.v[0]) + m(a.v[1], b.v[1]) + m(a.v[0], b.v[2]) + m(a.v[4], b3) + m(a.v[3], b4);
    const auto c3 = m(a.v[3], b.v[0]) + m(a.v[2], b.v[1]) + m(a.v[1], b.v[2]) + m(a.v[0], b.v[3]) +
                    m(a.v[4], b4);
    const auto c4 = m(a.v[4], b.v[0]) + m(a.v[3], b.v[1]) + m(a.v[2], b.v[2]) + m(a.v[1], b.v[3]) +
                    m(a.v[0], b.v[4]);
    return fe_detail::carry_columns(c0, c1, c2, c3, c4);
}

inline Fe fe_sq(const Fe& a) {
    using fe_detail::m;
    const std::uint64_t a0_2 = a.v[0] * 2, a1_2 = a.v[1] * 2, a3_19 = a.v[3] * 19,
                        a4_19 = a.v[4] * 19;
    const auto c0 = m(a.v[0], a.v[0]) + m(a1_2, a4_19) + m(a.v[2] * 2, a3_19);
    const auto c1 = m(a0_2, a.v[1]) + m(a.v[2] * 2, a4_19) + m(a.v[3], a3_19);
    const auto c2 = m(a0_2, a.v[2]) + m(a.v[1], a.v[1]) + m(a.v[3] * 2, a4_19);
    const auto c3 = m(a0_2, a.v[3]) + m(a1_2, a.v[2]) + m(a.v[4], a4_19);
    const auto c4 = m(a0_2, a.v[4]) + m(a1_2, a.v[3]) + m(a.v[2], a.v[2]);
    return fe_detail::carry_columns(c0, c1, c2, c3, c4);
}

// a^(2^n), n >= 1.
inline Fe fe_sq_n(Fe a, int n) {
    for (int i = 0; i < n; ++i)
        a = fe_sq(a);
    return a;
}

// The low 255 bits, little-endian; the top bit is ignored (callers that need canonical input
// compare the re-encoding with the bytes).
inline Fe fe_from_bytes(std::span<const std::uint8_t, 32> s) {
    auto load = [&](int i) {
        std::uint64_t w = 0;
        for (int j = 7; j >= 0; --j)
            w = (w << 8) | s[i + j];
        return w;
    };
    const std::uint64_t w0 = load(0), w1 = load(8), w2 = load(16), w3 = load(24);
    return Fe{{w0 & kLow51, ((w0 >> 51) | (w1 << 13)) & kLow51, ((w1 >> 38) | (w2 << 26)) & kLow51,
               ((w2 >> 25) | (w3 << 39)) & kLow51, (w3 >> 12) & kLow51}};
}

// The canonical (fully reduced) little-endian encoding.
inline std::array<std::uint8_t, 32> fe_to_bytes(const Fe& a) {
    Fe h = fe_detail::weak_reduce(fe_detail::weak_reduce(a));
    // q = 1 exactly when h >= p: adding 19 then carries out of bit 255.
    std::uint64_t q = (h.v[0] + 19) >> 51;
    q = (h.v[1] + q) >> 51;
    q = (h.v[2] + q) >> 51;
    q = (h.v[3] + q) >> 51;
    q = (h.v[4] + q) >> 51;
    h.v[0] += 19 * q;
    h.v[1] += h.v[0] >> 51;
    h.v[0] &= kLow51;
    h.v[2] += h.v[1] >> 51;
    h.v[1] &= kLow51;
    h.v[3] += h.v[2] >> 51;
    h.v[2] &= kLow51;
    h.v[4] += h.v[3] >> 51;
    h.v[3] &= kLow51;
    h.v[4] &= kLow51;  // drops 2^255, which the 19 * q above accounted for
    const std::uint64_t w[4] = {h.v[0] | (h.v[1] << 51), (h.v[1] >> 13) | (h.v[2] << 38),
                                (h.v[2] >> 26) | (h.v[3] << 25), (h.v[3] >> 39) | (h.v[4] << 12)};
    std::array<std::uint8_t, 32> out;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 8; ++j)
            out[8 * i + j] = static_cast<std::uint8_t>(w[i] >> (8 * j));
    return out;
}

inline bool fe_is_negative(const Fe& a) {
    return (fe_to_bytes(a)[0] & 1) != 0;
}

inline bool fe_is_zero(const Fe& a) {
    const auto b = fe_to_bytes(a);
    std::uint8_t acc = 0;
    for (std::uint8_t x : b)
        acc |= x;
    return acc == 0;
}

inline bool fe_equal(const Fe& a, const Fe& b) {
    return fe_is_zero(fe_sub(a, b));
}

// a when `take_a`, else b, without a branch on the flag.
inline Fe fe_select(bool take_a, const Fe& a, const Fe& b) {
    const std::uint64_t mask = 0 - static_cast<std::uint64_t>(take_a);
    Fe r;
    for (int i = 0; i < 5; ++i)
        r.v[i] = (a.v[i] & mask) | (b.v[i] & ~mask);
    return r;
}

inline Fe fe_abs(const Fe& a) {
    return fe_select(fe_is_negative(a), fe_neg(a), a);
}

// z^(2^250 - 1) and z^11, the common start of the two exponentiations below.
inline Fe fe_pow2_250_1(const Fe& z, Fe* z11) {
    const Fe z2 = fe_sq(z);
    const Fe z9 = fe_mul(fe_sq_n(z2, 2), z);
    *z11 = fe_mul(z9, z2);
    const Fe z5 = fe_mul(fe_sq(*z11), z9);             // 2^5 - 1
    const Fe z10 = fe_mul(fe_sq_n(z5, 5), z5);         // 2^10 - 1
    const Fe z20 = fe_mul(fe_sq_n(z10, 10), z10);      // 2^20 - 1
    const Fe z40 = fe_mul(fe_sq_n(z20, 20), z20);      // 2^40 - 1
    const Fe z50 = fe_mul(fe_sq_n(z40, 10), z10);      // 2^50 - 1
    const Fe z100 = fe_mul(fe_sq_n(z50, 50), z50);     // 2^100 - 1
    const Fe z200 = fe_mul(fe_sq_n(z100, 100), z100);  // 2^200 - 1
    return fe_mul(fe_sq_n(z200, 50), z50);             // 2^250 - 1
}

// z^((p - 5) / 8) = z^(2^252 - 3).
inline Fe fe_pow22523(const Fe& z) {
    Fe z11;
    const Fe t = fe_pow2_250_1(z, &z11);
    return fe_mul(fe_sq_n(t, 2), z);
}

// z^(p - 2) = 1 / z (0 for 0).
inline Fe fe_invert(const Fe& z) {
    Fe z11;
    const Fe t = fe_pow2_250_1(z, &z11);
    return fe_mul(fe_sq_n(t, 5), z11);
}

}  // namespace velmora_sr25519::detail
