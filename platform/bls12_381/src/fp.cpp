/*
 * Implements the field's byte conversions and exponent-based operations on top of the header's
 * Montgomery arithmetic. Input bytes become limbs and are rejected unless below p; output leaves
 * Montgomery form first. Inversion, square root and the sign test use exponents derived from p at
 * compile time.
 */
#include "velmora_bls12_381/fp.hpp"

namespace velmora_bls12_381 {
namespace {

// The borrow is dropped, so v must be at least k.
constexpr FpLimbs minus(FpLimbs v, std::uint64_t k) {
    FpLimbs out{};
    detail::sub6(out, v, FpLimbs{k, 0, 0, 0, 0, 0});
    return out;
}

// Shifting right two bits across limbs divides v + 1 by four; p = 3 mod 4, so no bit is lost.
constexpr FpLimbs plus_one_quarter(FpLimbs v) {
    FpLimbs out{};
    detail::add6(out, v, FpLimbs{1, 0, 0, 0, 0, 0});
    for (std::size_t i = 0; i < 6; ++i)
        out[i] = (out[i] >> 2) | (i < 5 ? out[i + 1] << 62 : 0);
    return out;
}

constexpr FpLimbs kPMinus2 = minus(detail::kModulus, 2);
constexpr FpLimbs kSqrtExp = plus_one_quarter(detail::kModulus);  // (p + 1) / 4
constexpr FpLimbs kHalf = [] {
    FpLimbs h = minus(detail::kModulus, 1);
    for (std::size_t i = 0; i < 6; ++i)
        h[i] = (h[i] >> 1) | (i < 5 ? h[i + 1] << 63 : 0);
    return h;
}();

}  // namespace

std::optional<Fp> Fp::from_bytes_be(std::span<const std::uint8_t, 48> bytes) {
    FpLimbs v{};
    for (std::size_t i = 0; i < 48; ++i)
        v[(47 - i) / 8] |= static_cast<std::uint64_t>(bytes[i]) << (8 * ((47 - i) % 8));
    FpLimbs tmp{};
    // No borrow means v is at least p: non-canonical.
    if (!detail::sub6(tmp, v, detail::kModulus)) return std::nullopt;
    return from_below_p(v);
}

std::array<std::uint8_t, 48> Fp::to_bytes_be() const {
    FpLimbs c = to_limbs();
    std::array<std::uint8_t, 48> out{};
    for (std::size_t i = 0; i < 48; ++i)
        out[47 - i] = static_cast<std::uint8_t>(c[i / 8] >> (8 * (i % 8)));
    return out;
}

Fp Fp::pow(const FpLimbs& e) const {
    Fp acc = one();
    for (int i = 383; i >= 0; --i) {
        acc = acc.square();
        // The multiply depends on each exponent bit, so timing follows the public exponent.
        if ((e[static_cast<std::size_t>(i) / 64] >> (i % 64)) & 1) acc *= *this;
    }
    return acc;
}

Fp Fp::inverse() const {
    return pow(kPMinus2);
}

std::optional<Fp> Fp::sqrt() const {
    Fp r = pow(kSqrtExp);
    if (!(r.square() == *this)) return std::nullopt;
    return r;
}

bool Fp::is_lexicographically_largest() const {
    FpLimbs c = to_limbs();
    FpLimbs tmp{};
    // Borrows exactly when c exceeds (p-1)/2.
    return detail::sub6(tmp, kHalf, c) != 0;
}

}  // namespace velmora_bls12_381
