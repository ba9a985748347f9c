/*
 * Decodes, encodes and combines ristretto255 elements for signature checks, working on
 * representatives on the Edwards curve. A point changes form between steps: dbl reads only
 * projective (X : Y : Z), add and sub take an extended point plus a precomputed Niels addend, and
 * both produce a completed point that is converted back before the next step.
 * double_scalar_mul_vartime combines these: it recodes both scalars into signed digits, builds a
 * table of odd multiples of A on each call, and reads a table for B that is built once. Decoding
 * checks canonical form and then recovers x and y with sqrt_ratio_m1, and encoding reverses that
 * mapping.
 */
#include "ristretto.hpp"

#include <algorithm>

namespace velmora_sr25519::detail {

namespace {

// d = -121665 / 121666, 2d, sqrt(-1) and 1 / sqrt(a - d) with a = -1, in radix 2^51.
constexpr Fe kD{
    {929955233495203, 466365720129213, 1662059464998953, 2033849074728123, 1442794654840575}};
constexpr Fe kD2{
    {1859910466990425, 932731440258426, 1072319116312658, 1815898335770999, 633789495995903}};
constexpr Fe kSqrtM1{
    {1718705420411056, 234908883556509, 2233514472574048, 2117202627021982, 765476049583133}};
constexpr Fe kInvSqrtAMinusD{
    {278908739862762, 821645201101625, 8113234426968, 1777959178193151, 2118520810568447}};
// The Ed25519 base point, whose class is the ristretto255 generator.
constexpr EdwardsPoint kBase{
    {{1738742601995546, 1146398526822698, 2070867633025821, 562264141797630, 587772402128613}},
    {{1801439850948184, 1351079888211148, 450359962737049, 900719925474099, 1801439850948198}},
    {{1, 0, 0, 0, 0}},
    {{1841354044333475, 16398895984059, 755974180946558, 900171276175154, 1821297809914039}}};

// (X : Y : Z) with x = X/Z, y = Y/Z: what a doubling needs.
struct ProjectivePoint {
    Fe x, y, z;
};

// ((X : Z), (Y : T)) with x = X/Z, y = Y/T: the unreduced result of an addition or doubling.
struct CompletedPoint {
    Fe x, y, z, t;
};

// An addend in the form the addition formula consumes: (Y + X, Y - X, Z, 2d T).
struct ProjectiveNiels {
    Fe y_plus_x, y_minus_x, z, t2d;
};

// The same for a point with Z = 1: (y + x, y - x, 2d x y), one product fewer per addition.
struct AffineNiels {
    Fe y_plus_x, y_minus_x, xy2d;
};

// Puts both coordinates over the common denominator Z T, so x = X T / (Z T) and y = Y Z / (Z T);
// it skips the T coordinate that a doubling never reads.
ProjectivePoint to_projective(const CompletedPoint& p) {
    return {fe_mul(p.x, p.t), fe_mul(p.y, p.z), fe_mul(p.z, p.t)};
}

// The fourth product X Y keeps the extended rule x y = T/Z, since (X T)(Y Z) = (X Y)(Z T).
EdwardsPoint to_extended(const CompletedPoint& p) {
    return {fe_mul(p.x, p.t), fe_mul(p.y, p.z), fe_mul(p.z, p.t), fe_mul(p.x, p.y)};
}

ProjectivePoint to_projective(const EdwardsPoint& p) {
    return {p.x, p.y, p.z};
}

// Pays for the sum, the difference and the 2d T product once, so that each later addition of this
// addend saves that work.
ProjectiveNiels to_niels(const EdwardsPoint& p) {
    return {fe_add(p.y, p.x), fe_sub(p.y, p.x), p.z, fe_mul(p.t, kD2)};
}

// Does not read T, which is why it takes a projective point; X' = 2 X Y comes from (X + Y)^2 - X^2
// - Y^2, which is one squaring instead of a product.
CompletedPoint dbl(const ProjectivePoint& p) {
    const Fe xx = fe_sq(p.x);
    const Fe yy = fe_sq(p.y);
    const Fe zz = fe_sq(p.z);
    const Fe zz2 = fe_add(zz, zz);
    const Fe x_plus_y_sq = fe_sq(fe_add(p.x, p.y));
    const Fe yy_plus_xx = fe_add(yy, xx);
    const Fe yy_minus_xx = fe_sub(yy, xx);
    return {fe_sub(x_plus_y_sq, yy_plus_xx), yy_plus_xx, yy_minus_xx, fe_sub(zz2, yy_minus_xx)};
}

CompletedPoint add(const EdwardsPoint& p, const ProjectiveNiels& q) {
    const Fe pp = fe_mul(fe_add(p.y, p.x), q.y_plus_x);
    const Fe mm = fe_mul(fe_sub(p.y, p.x), q.y_minus_x);
    const Fe tt2d = fe_mul(p.t, q.t2d);
    const Fe zz = fe_mul(p.z, q.z);
    const Fe zz2 = fe_add(zz, zz);
    return {fe_sub(pp, mm), fe_add(pp, mm), fe_add(zz2, tt2d), fe_sub(zz2, tt2d)};
}

// Adding -q means negating x and T: that swaps the roles of Y + X and Y - X and flips the sign of
// the 2d T term.
CompletedPoint sub(const EdwardsPoint& p, const ProjectiveNiels& q) {
    const Fe pm = fe_mul(fe_add(p.y, p.x), q.y_minus_x);
    const Fe mp = fe_mul(fe_sub(p.y, p.x), q.y_plus_x);
    const Fe tt2d = fe_mul(p.t, q.t2d);
    const Fe zz = fe_mul(p.z, q.z);
    const Fe zz2 = fe_add(zz, zz);
    return {fe_sub(pm, mp), fe_add(pm, mp), fe_sub(zz2, tt2d), fe_add(zz2, tt2d)};
}

// With Z = 1 for q, the Z product is just p.z, which saves one multiplication compared with the
// projective form.
CompletedPoint add(const EdwardsPoint& p, const AffineNiels& q) {
    const Fe pp = fe_mul(fe_add(p.y, p.x), q.y_plus_x);
    const Fe mm = fe_mul(fe_sub(p.y, p.x), q.y_minus_x);
    const Fe txy2d = fe_mul(p.t, q.xy2d);
    const Fe z2 = fe_add(p.z, p.z);
    return {fe_sub(pp, mm), fe_add(pp, mm), fe_add(z2, txy2d), fe_sub(z2, txy2d)};
}

CompletedPoint sub(const EdwardsPoint& p, const AffineNiels& q) {
    const Fe pm = fe_mul(fe_add(p.y, p.x), q.y_minus_x);
    const Fe mp = fe_mul(fe_sub(p.y, p.x), q.y_plus_x);
    const Fe txy2d = fe_mul(p.t, q.xy2d);
    const Fe z2 = fe_add(p.z, p.z);
    return {fe_sub(pm, mp), fe_add(pm, mp), fe_sub(z2, txy2d), fe_add(z2, txy2d)};
}

// (was u/v a square, sqrt(u/v) or sqrt(i u/v), non-negative) as ristretto255 defines it.
std::pair<bool, Fe> sqrt_ratio_m1(const Fe& u, const Fe& v) {
    // Computes r = u v^3 (u v^7)^((p - 5) / 8), then checks v r^2 against u, -u and -u i to see
    // which root it found. For u = 0 the result is (true, 0). For v = 0 and u != 0 it is (false,
    // 0).
    const Fe v3 = fe_mul(fe_sq(v), v);
    const Fe v7 = fe_mul(fe_sq(v3), v);
    Fe r = fe_mul(fe_mul(u, v3), fe_pow22523(fe_mul(u, v7)));
    const Fe check = fe_mul(v, fe_sq(r));
    const Fe neg_u = fe_neg(u);
    const bool correct = fe_equal(check, u);
    const bool flipped = fe_equal(check, neg_u);
    const bool flipped_i = fe_equal(check, fe_mul(neg_u, kSqrtM1));
    r = fe_select(flipped || flipped_i, fe_mul(r, kSqrtM1), r);
    return {correct || flipped, fe_abs(r)};
}

// Signed digits of a scalar below 2^253 with at most one non-zero digit in any `width` in a row,
// each odd and below 2^(width - 1) in magnitude.
std::array<std::int8_t, 256> naf(std::span<const std::uint8_t, 32> scalar, unsigned width) {
    // limbs[4] stays zero; it exists so that reading limbs[word + 1] for a window that starts in
    // limb 3 stays in bounds.
    std::uint64_t limbs[5] = {};
    for (int i = 0; i < 32; ++i)
        limbs[i / 8] |= static_cast<std::uint64_t>(scalar[i]) << (8 * (i % 8));
    std::array<std::int8_t, 256> digits{};
    const std::uint64_t window_size = std::uint64_t{1} << width;
    const std::uint64_t window_mask = window_size - 1;
    std::uint64_t carry = 0;
    unsigned pos = 0;
    while (pos < 256) {
        const unsigned word = pos / 64, bit = pos % 64;
        std::uint64_t bits = limbs[word] >> bit;
        if (bit > 64 - width) bits |= limbs[word + 1] << (64 - bit);
        // carry is 1 after a negative digit: it adds back the 2^width that the digit took away.
        const std::uint64_t window = carry + (bits & window_mask);
        // An even window gives a zero digit, so the scan moves on by one bit only.
        if ((window & 1) == 0) {
            ++pos;
            continue;
        }
        if (window < window_size / 2) {
            carry = 0;
            digits[pos] = static_cast<std::int8_t>(window);
        } else {
            // Example with width 5: window 27 becomes digit 27 - 32 = -5 with carry 1, and the
            // scan then skips 5 bits. That skip is what keeps non-zero digits at least width
            // apart.
            carry = 1;
            digits[pos] = static_cast<std::int8_t>(static_cast<std::int64_t>(window) -
                                                   static_cast<std::int64_t>(window_size));
        }
        pos += width;
    }
    return digits;
}

// B, 3B, 5B, ..., 127B with Z = 1, built once (one inversion for all of them).
struct BaseTable {
    std::array<AffineNiels, 64> odd;
};

const BaseTable& base_table() {
    // A function-local static, so the table is built on the first call only.
    static const BaseTable table = [] {
        std::array<EdwardsPoint, 64> points;
        points[0] = kBase;
        const ProjectiveNiels twice = to_niels(to_extended(dbl(to_projective(kBase))));
        for (std::size_t i = 1; i < points.size(); ++i)
            points[i] = to_extended(add(points[i - 1], twice));
        // Batched inversion: prefix products, one inversion, then back down.
        std::array<Fe, 64> prefix;
        // prefix[i] holds the product of the Z values of the points before i, and acc ends as the
        // product of all 64.
        Fe acc = kFeOne;
        for (std::size_t i = 0; i < points.size(); ++i) {
            prefix[i] = acc;
            acc = fe_mul(acc, points[i].z);
        }
        Fe inv = fe_invert(acc);
        BaseTable t;
        // At step i, inv is 1 / (z_0 ... z_i), so multiplying by prefix[i] gives 1 / z_i.
        // Multiplying inv by z_i then leaves 1 / (z_0 ... z_{i-1}) for step i - 1.
        for (std::size_t i = points.size(); i-- > 0;) {
            const Fe z_inv = fe_mul(inv, prefix[i]);
            inv = fe_mul(inv, points[i].z);
            const Fe x = fe_mul(points[i].x, z_inv);
            const Fe y = fe_mul(points[i].y, z_inv);
            t.odd[i] = {fe_add(y, x), fe_sub(y, x), fe_mul(fe_mul(x, y), kD2)};
        }
        return t;
    }();
    return table;
}

}  // namespace

// On this curve -(x, y) = (-x, y), so T = X Y / Z changes sign along with X.
EdwardsPoint edwards_neg(const EdwardsPoint& p) {
    return {fe_neg(p.x), p.y, p.z, fe_neg(p.t)};
}

std::optional<EdwardsPoint> ristretto_decode(std::span<const std::uint8_t, 32> bytes) {
    const Fe s = fe_from_bytes(bytes);
    // Canonical (below p, top bit clear) and non-negative.
    if (!std::ranges::equal(fe_to_bytes(s), bytes) || (bytes[0] & 1) != 0) return std::nullopt;
    const Fe ss = fe_sq(s);
    const Fe u1 = fe_sub(kFeOne, ss);
    const Fe u2 = fe_add(kFeOne, ss);
    const Fe u2_sq = fe_sq(u2);
    // v = -d u1^2 - u2^2; one inverse square root of v u2^2 then yields both denominators below.
    const Fe v = fe_sub(fe_neg(fe_mul(kD, fe_sq(u1))), u2_sq);
    const auto [was_square, invsqrt] = sqrt_ratio_m1(kFeOne, fe_mul(v, u2_sq));
    const Fe den_x = fe_mul(invsqrt, u2);
    const Fe den_y = fe_mul(fe_mul(invsqrt, den_x), v);
    const Fe x = fe_abs(fe_mul(fe_add(s, s), den_x));
    const Fe y = fe_mul(u1, den_y);
    const Fe t = fe_mul(x, y);
    // Rejects encodings that ristretto255 declares invalid: a non-square, a negative x y, or y =
    // 0.
    if (!was_square || fe_is_negative(t) || fe_is_zero(y)) return std::nullopt;
    return EdwardsPoint{x, y, kFeOne, t};
}

std::array<std::uint8_t, 32> ristretto_encode(const EdwardsPoint& p) {
    const Fe u1 = fe_mul(fe_add(p.z, p.y), fe_sub(p.z, p.y));
    const Fe u2 = fe_mul(p.x, p.y);
    const Fe invsqrt = sqrt_ratio_m1(kFeOne, fe_mul(u1, fe_sq(u2))).second;
    const Fe den1 = fe_mul(invsqrt, u1);
    const Fe den2 = fe_mul(invsqrt, u2);
    const Fe z_inv = fe_mul(fe_mul(den1, den2), p.t);
    const Fe ix = fe_mul(p.x, kSqrtM1);
    const Fe iy = fe_mul(p.y, kSqrtM1);
    const Fe enchanted_denominator = fe_mul(den1, kInvSqrtAMinusD);
    // Chooses which point of the class to encode, rotating it by sqrt(-1) when x y, scaled by
    // z_inv, is negative.
    const bool rotate = fe_is_negative(fe_mul(p.t, z_inv));
    const Fe x = fe_select(rotate, iy, p.x);
    Fe y = fe_select(rotate, ix, p.y);
    const Fe den_inv = fe_select(rotate, enchanted_denominator, den2);
    y = fe_select(fe_is_negative(fe_mul(x, z_inv)), fe_neg(y), y);
    return fe_to_bytes(fe_abs(fe_mul(den_inv, fe_sub(p.z, y))));
}

EdwardsPoint double_scalar_mul_vartime(std::span<const std::uint8_t, 32> a, const EdwardsPoint& A,
                                       std::span<const std::uint8_t, 32> b) {
    // The widths match the tables. A digit of a is odd and below 16 in magnitude, so it uses
    // a_table[|d| / 2]: for example, 15 gives index 7, which holds 15A, and -5 subtracts index 2,
    // which holds 5A. A digit of b is below 128, giving indexes 0 to 63.
    const auto a_naf = naf(a, 5);
    const auto b_naf = naf(b, 8);
    const BaseTable& b_table = base_table();

    // A, 3A, 5A, ..., 15A.
    std::array<ProjectiveNiels, 8> a_table;
    a_table[0] = to_niels(A);
    const EdwardsPoint a2 = to_extended(dbl(to_projective(A)));
    for (std::size_t i = 1; i < a_table.size(); ++i)
        a_table[i] = to_niels(to_extended(add(a2, a_table[i - 1])));

    // Skips leading positions where both digits are zero; if every digit is zero, the result is
    // the identity (0 : 1 : 1 : 0).
    int i = 255;
    while (i >= 0 && a_naf[i] == 0 && b_naf[i] == 0)
        --i;
    if (i < 0) return EdwardsPoint{kFeZero, kFeOne, kFeOne, kFeZero};
    ProjectivePoint r{kFeZero, kFeOne, kFeOne};
    CompletedPoint t{};
    // Each step doubles and then adds up to two table entries. Both add and sub read T, so the
    // point is converted to extended form before each one.
    for (;; --i) {
        t = dbl(r);
        const int da = a_naf[i], db = b_naf[i];
        if (da > 0) {
            t = add(to_extended(t), a_table[da / 2]);
        } else if (da < 0) {
            t = sub(to_extended(t), a_table[-da / 2]);
        }
        if (db > 0) {
            t = add(to_extended(t), b_table.odd[db / 2]);
        } else if (db < 0) {
            t = sub(to_extended(t), b_table.odd[-db / 2]);
        }
        // Leaving the loop here keeps t in completed form, so it is converted to extended form
        // once and no projective step is spent on it.
        if (i == 0) break;
        r = to_projective(t);
    }
    return to_extended(t);
}

}  // namespace velmora_sr25519::detail
