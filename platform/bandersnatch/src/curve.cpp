#include "velmora_bandersnatch/curve.hpp"

#include <velmora_secret/secret.hpp>

#include <array>
#include <cstring>

namespace velmora_bandersnatch {
namespace {

// Multiplying by a = -5 costs three additions and a negation.
inline Fq times_five(const Fq& v) {
    Fq four = v.doubled().doubled();
    return four + v;
}

// An addend prepared for repeated use: d*T folded in.
struct Cached {
    Fq x = Fq::zero();
    Fq y = Fq::one();
    Fq z = Fq::one();
    Fq dt = Fq::zero();
};

inline Cached to_cached(const Point& p) {
    return Cached{p.x, p.y, p.z, p.t * kCurveD};
}

inline Point add_cached(const Point& p, const Cached& q) {
    Fq a = p.x * q.x;
    Fq b = p.y * q.y;
    Fq c = p.t * q.dt;
    Fq d = p.z * q.z;
    Fq e = (p.x + p.y) * (q.x + q.y) - a - b;
    Fq f = d - c;
    Fq g = d + c;
    Fq h = b + times_five(a);
    return Point{e * f, g * h, f * g, e * h};
}

// Doubling; `with_t` is false when the next operation is another doubling, which ignores T.
inline Point dbl_impl(const Point& p, bool with_t) {
    Fq a = p.x.square();
    Fq b = p.y.square();
    Fq c = p.z.square().doubled();
    Fq d = -times_five(a);
    Fq e = (p.x + p.y).square() - a - b;
    Fq g = d + b;
    Fq f = g - c;
    Fq h = d - b;
    Point out{e * f, g * h, f * g, Fq::zero()};
    if (with_t) out.t = e * h;
    return out;
}

inline Cached select_cached(std::uint64_t mask, const Cached& a, const Cached& b) {
    return Cached{Fq::select(mask, a.x, b.x), Fq::select(mask, a.y, b.y),
                  Fq::select(mask, a.z, b.z), Fq::select(mask, a.dt, b.dt)};
}

inline std::uint64_t eq_mask(std::uint64_t a, std::uint64_t b) {
    std::uint64_t x = a ^ b;
    return ((x | (~x + 1)) >> 63) - 1;
}

// Signed radix-16 digits in [-8, 8] of a scalar below 2^253 (top digit at most 2).
using Digits = std::array<std::int8_t, 64>;

void recode(const Fr& k, Digits& out) {
    Limbs v = k.to_limbs();
    std::int32_t carry = 0;
    for (std::size_t i = 0; i < 64; ++i) {
        std::int32_t nib = static_cast<std::int32_t>((v[i / 16] >> (4 * (i % 16))) & 15U);
        std::int32_t sum = nib + carry;
        carry = (sum + 8) >> 4;
        out[i] = static_cast<std::int8_t>(sum - (carry << 4));
    }
    velmora_secret::wipe(v.data(), sizeof(v));
}

// Entry |digit| of table[0..7] = 1..8 times the base (identity for 0), negated for negative digits.
Cached lookup(const Cached* table, std::int8_t digit) {
    std::uint64_t d = static_cast<std::uint64_t>(static_cast<std::int64_t>(digit));
    std::uint64_t neg_mask = 0 - (d >> 63);
    std::uint64_t abs = (d ^ neg_mask) - neg_mask;
    Cached out;
    for (std::uint64_t j = 0; j < 8; ++j)
        out = select_cached(eq_mask(abs, j + 1), table[j], out);
    out.x = Fq::select(neg_mask, -out.x, out.x);
    out.dt = Fq::select(neg_mask, -out.dt, out.dt);
    return out;
}

struct GeneratorTable {
    std::array<std::array<Cached, 8>, 64> rows;  // rows[i][j] = (j+1) * 16^i * G
};

const GeneratorTable& generator_table() {
    static const GeneratorTable table = [] {
        GeneratorTable t{};
        Point base = generator();
        for (std::size_t i = 0; i < 64; ++i) {
            Point m = base;
            for (std::size_t j = 0; j < 8; ++j) {
                auto [ax, ay] = m.to_affine();
                t.rows[i][j] = to_cached(Point::from_affine(ax, ay));
                m = add(m, base);
            }
            for (int k = 0; k < 4; ++k)
                base = dbl(base);
        }
        return t;
    }();
    return table;
}

}  // namespace

std::pair<Fq, Fq> Point::to_affine() const {
    Fq zi = z.inverse();
    return {x * zi, y * zi};
}

bool Point::is_on_curve() const {
    // a X^2 Z^2 + Y^2 Z^2 = Z^4 + d X^2 Y^2, and X Y = T Z.
    Fq x2 = x.square(), y2 = y.square(), z2 = z.square();
    Fq lhs = (y2 - times_five(x2)) * z2;
    Fq rhs = z2.square() + kCurveD * x2 * y2;
    return lhs == rhs && x * y == t * z && !z.is_zero();
}

bool Point::is_identity() const {
    return x.is_zero() && y == z;
}

bool Point::is_in_prime_subgroup() const {
    Limbs order = FrTag::modulus;
    Point acc = Point::identity();
    for (int i = 255; i >= 0; --i) {
        acc = dbl(acc);
        if ((order[static_cast<std::size_t>(i) / 64] >> (i % 64)) & 1) acc = add(acc, *this);
    }
    return acc.is_identity();
}

Point add(const Point& p, const Point& q) {
    return add_cached(p, to_cached(q));
}
Point dbl(const Point& p) {
    return dbl_impl(p, true);
}
Point neg(const Point& p) {
    return Point{-p.x, p.y, p.z, -p.t};
}
Point sub(const Point& p, const Point& q) {
    return add(p, neg(q));
}
bool equal(const Point& p, const Point& q) {
    return p.x * q.z == q.x * p.z && p.y * q.z == q.y * p.z;
}

Point mul(const Point& p, const Fr& k) {
    std::array<Cached, 8> table;
    Point m = p;
    table[0] = to_cached(p);
    for (std::size_t j = 1; j < 8; ++j) {
        m = add_cached(m, table[0]);
        table[j] = to_cached(m);
    }
    Digits digits;
    recode(k, digits);
    Point acc = Point::identity();
    acc = add_cached(acc, lookup(table.data(), digits[63]));
    for (int i = 62; i >= 0; --i) {
        acc = dbl_impl(acc, false);
        acc = dbl_impl(acc, false);
        acc = dbl_impl(acc, false);
        acc = dbl_impl(acc, true);
        acc = add_cached(acc, lookup(table.data(), digits[static_cast<std::size_t>(i)]));
    }
    velmora_secret::wipe(digits.data(), sizeof(digits));
    return acc;
}

Point mul_generator(const Fr& k) {
    const GeneratorTable& t = generator_table();
    Digits digits;
    recode(k, digits);
    Point acc = Point::identity();
    for (std::size_t i = 0; i < 64; ++i)
        acc = add_cached(acc, lookup(t.rows[i].data(), digits[i]));
    velmora_secret::wipe(digits.data(), sizeof(digits));
    return acc;
}

Point mul_small(const Point& p, unsigned k) {
    Point acc = Point::identity();
    for (int i = 31; i >= 0; --i) {
        acc = dbl(acc);
        if ((k >> i) & 1U) acc = add(acc, p);
    }
    return acc;
}

const Point& generator() {
    static const Point g = Point::from_affine(
        Fq::from_decimal(
            "18886178867200960497001835917649091219057080094937609519140440539760939937304"),
        Fq::from_decimal(
            "19188667384257783945677642223292697773471335439753913231509108946878080696678"));
    return g;
}

const Point& blinding_base() {
    static const Point b = Point::from_affine(
        Fq::from_decimal(
            "6150229251051246713677296363717454238956877613358614224171740096471278798312"),
        Fq::from_decimal(
            "28442734166467795856797249030329035618871580593056783094884474814923353898473"));
    return b;
}

Encoded encode(const Point& p) {
    auto [ax, ay] = p.to_affine();
    Encoded out = ay.to_bytes_le();
    if (ax.is_lexicographically_largest()) out[31] |= 0x80;
    return out;
}

std::string to_string(DecodeError e) {
    switch (e) {
        case DecodeError::NonCanonical:
            return "non-canonical point encoding";
        case DecodeError::NotOnCurve:
            return "point not on the curve";
        case DecodeError::NotInPrimeSubgroup:
            return "point not in the prime-order subgroup";
    }
    return "invalid point";
}

std::optional<Point> decode(std::span<const std::uint8_t, 32> bytes, DecodeError* why) {
    auto fail = [why](DecodeError e) -> std::optional<Point> {
        if (why) *why = e;
        return std::nullopt;
    };
    std::array<std::uint8_t, 32> ybytes;
    std::memcpy(ybytes.data(), bytes.data(), 32);
    const bool x_negative = (ybytes[31] & 0x80) != 0;
    ybytes[31] &= 0x7f;
    auto y = Fq::from_bytes_le_canonical(ybytes);
    if (!y) return fail(DecodeError::NonCanonical);
    Fq y2 = y->square();
    Fq num = Fq::one() - y2;
    Fq den = -times_five(Fq::one()) - kCurveD * y2;
    if (den.is_zero()) return fail(DecodeError::NotOnCurve);
    auto x = (num * den.inverse()).sqrt();
    if (!x) return fail(DecodeError::NotOnCurve);
    if (x->is_zero() && x_negative) return fail(DecodeError::NonCanonical);
    if (x->is_lexicographically_largest() != x_negative) *x = -*x;
    Point p = Point::from_affine(*x, *y);
    if (!p.is_in_prime_subgroup()) return fail(DecodeError::NotInPrimeSubgroup);
    return p;
}

}  // namespace velmora_bandersnatch
