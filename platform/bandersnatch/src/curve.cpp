/*
 * Implements point arithmetic on the Bandersnatch twisted Edwards curve (a = -5) in extended
 * coordinates X:Y:Z:T with XY = TZ, plus point encoding and decoding. Additions take the second
 * point in a cached form that already holds d*T, and doublings skip T when another doubling
 * follows. Secret-scalar multiplication uses signed radix-16 digits and reads each table entry by
 * masked selection over all eight entries. A variable base splits the scalar through the
 * endomorphism into two short halves, and the generator uses a 64-row affine table built once.
 * Public checks, such as subgroup membership, run in variable time.
 */
#include "velmora_bandersnatch/curve.hpp"

#include <velmora_secret/secret.hpp>

#include <array>
#include <cstring>
#include <vector>

namespace velmora_bandersnatch {
namespace {

// Multiplying by a = -5 costs three additions and a negation.
inline Fq times_five(const Fq& v) {
    // Two doublings give 4v and one addition gives 5v; callers subtract or negate this to apply a
    // = -5.
    Fq four = v.doubled().doubled();
    return four + v;
}

using Cached = CachedPoint;

// Storing d*T in the addend saves one product in every addition that reuses it.
inline Cached to_cached(const Point& p) {
    return Cached{p.x, p.y, p.z, p.t * kCurveD};
}

// With a = -5, h = Y1Y2 - a*X1X2 = b + 5a, and e = X1Y2 + Y1X2 comes from one product minus a and
// b. The output X = ef, Y = gh, Z = fg, T = eh keeps XY = TZ.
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

// A point with Z = 1, prepared as an addend (fixed-base tables): one product fewer per addition.
struct AffineCached {
    Fq x = Fq::zero();
    Fq y = Fq::one();
    Fq dt = Fq::zero();
};

// The same formula as add_cached with Z2 = 1, so Z1*Z2 is just p.z and one product is saved.
inline Point add_affine(const Point& p, const AffineCached& q) {
    Fq a = p.x * q.x;
    Fq b = p.y * q.y;
    Fq c = p.t * q.dt;
    const Fq& d = p.z;
    Fq e = (p.x + p.y) * (q.x + q.y) - a - b;
    Fq f = d - c;
    Fq g = d + c;
    Fq h = b + times_five(a);
    return Point{e * f, g * h, f * g, e * h};
}

// Doubling; `with_t` is false when the next operation is another doubling, which ignores T.
inline Point dbl_impl(const Point& p, bool with_t) {
    // d = a*X^2, e = 2XY, g = aX^2 + Y^2, f = g - 2Z^2 and h = aX^2 - Y^2. T is only an output
    // here, so leaving it zero is harmless when the next step is another doubling, which reads
    // only X, Y and Z.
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

// An all-ones mask picks a and a zero mask picks b, field by field, with no branch on the mask.
inline Cached select_cached(std::uint64_t mask, const Cached& a, const Cached& b) {
    return Cached{Fq::select(mask, a.x, b.x), Fq::select(mask, a.y, b.y),
                  Fq::select(mask, a.z, b.z), Fq::select(mask, a.dt, b.dt)};
}

inline AffineCached select_affine(std::uint64_t mask, const AffineCached& a,
                                  const AffineCached& b) {
    return AffineCached{Fq::select(mask, a.x, b.x), Fq::select(mask, a.y, b.y),
                        Fq::select(mask, a.dt, b.dt)};
}

// x | -x has its top bit set exactly when x is non-zero, so the shift gives 1 or 0 and subtracting
// one yields 0 or all ones. For a == b, x = 0, the shift gives 0, and 0 - 1 is all ones.
inline std::uint64_t eq_mask(std::uint64_t a, std::uint64_t b) {
    std::uint64_t x = a ^ b;
    return ((x | (~x + 1)) >> 63) - 1;
}

// Signed radix-16 digits in [-8, 8] of a value below 2^(4n - 1) (top digit at most 8).
template <std::size_t N>
void recode(const Limbs& v, std::array<std::int8_t, N>& out) {
    // Each nibble plus the incoming carry is folded into [-8, 7] with a carry of 1 when it reaches
    // 8. For nibble 9 with no carry, sum 9 gives carry 1 and digit -7. The carry out of the last
    // digit is dropped, so the bound on the value is what keeps the digits summing back to it.
    std::int32_t carry = 0;
    for (std::size_t i = 0; i < N; ++i) {
        std::int32_t nib = static_cast<std::int32_t>((v[i / 16] >> (4 * (i % 16))) & 15U);
        std::int32_t sum = nib + carry;
        carry = (sum + 8) >> 4;
        out[i] = static_cast<std::int8_t>(sum - (carry << 4));
    }
}

using Digits = std::array<std::int8_t, 64>;

// Converts to plain limbs, recodes all 64 digits and wipes the limb copy.
void recode(const Fr& k, Digits& out) {
    Limbs v = k.to_limbs();
    recode(v, out);
    velmora_secret::wipe(v.data(), sizeof(v));
}

// Scalar decomposition k = k1 + k2 * lambda (mod r) with |k1|, |k2| below 2^129, from the short
// lattice basis (a1, b1), (a2, -a1) of {(x, y) : x + y * lambda = 0 mod r}.
constexpr Fr kLatticeA1 = Fr::from_decimal("113482231691339203864511368254957623327");
constexpr Fr kLatticeB1 = Fr::from_decimal("10741319382058138887739339959866629956");
constexpr Fr kLatticeA2 = Fr::from_decimal("21482638764116277775478679919733259912");
// floor(2^256 * a1 / r) and floor(2^256 * b1 / r).
constexpr Limbs kRoundA1 = detail::parse_decimal("1002393468591265328728958735943150815169");
constexpr Limbs kRoundB1 = detail::parse_decimal("94878539416753188862811753328177277098");

// floor(a * b / 2^256) for 256-bit a and b, in fixed time.
Limbs mul_high(const Limbs& a, const Limbs& b) {
    std::array<std::uint64_t, 8> t{};
    for (std::size_t i = 0; i < 4; ++i) {
        std::uint64_t carry = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            detail::u128 p = static_cast<detail::u128>(a[i]) * b[j] + t[i + j] + carry;
            t[i + j] = static_cast<std::uint64_t>(p);
            carry = static_cast<std::uint64_t>(p >> 64);
        }
        t[i + 4] = carry;
    }
    Limbs out{t[4], t[5], t[6], t[7]};
    velmora_secret::wipe(t.data(), sizeof(t));
    return out;
}

using HalfDigits = std::array<std::int8_t, 33>;

// Digits of |k_i|, negated when k_i is negative.
void split_scalar(const Fr& k, HalfDigits& d1, HalfDigits& d2) {
    Limbs kl = k.to_limbs();
    // mul_high with the 2^256-scaled ratios gives c1 close to k*a1/r and c2 close to k*b1/r,
    // without any division. The parts are then k1 = k - c1*a1 - c2*a2 and k2 = c2*a1 - c1*b1.
    Fr c1 = Fr::from_limbs(mul_high(kl, kRoundA1));
    Fr c2 = Fr::from_limbs(mul_high(kl, kRoundB1));
    Fr parts[2] = {k - c1 * kLatticeA1 - c2 * kLatticeA2, c2 * kLatticeA1 - c1 * kLatticeB1};
    HalfDigits* outs[2] = {&d1, &d2};
    for (std::size_t n = 0; n < 2; ++n) {
        // A residue counted as lexicographically largest is treated as negative: its negation is
        // the short magnitude to recode, and neg becomes an all-ones mask.
        std::uint64_t neg = 0 - static_cast<std::uint64_t>(parts[n].is_lexicographically_largest());
        Fr abs = Fr::select(neg, -parts[n], parts[n]);
        Limbs v = abs.to_limbs();
        recode(v, *outs[n]);
        // With m = -1, (digit ^ m) - m equals -digit; with m = 0 the digit is unchanged. Every
        // digit is processed either way, so the timing does not reveal the sign.
        const auto m = static_cast<std::int8_t>(neg);
        for (auto& digit : *outs[n])
            digit = static_cast<std::int8_t>((digit ^ m) - m);
        velmora_secret::wipe(v.data(), sizeof(v));
        velmora_secret::wipe(&abs, sizeof(abs));
    }
    velmora_secret::wipe(kl.data(), sizeof(kl));
    velmora_secret::wipe(&c1, sizeof(c1));
    velmora_secret::wipe(&c2, sizeof(c2));
    velmora_secret::wipe(parts, sizeof(parts));
}

// Entry |digit| of table[0..7] = 1..8 times the base (identity for 0), negated for negative digits.
Cached lookup(const Cached* table, std::int8_t digit) {
    // The digit is sign-extended, and its absolute value comes from the same xor-and-subtract
    // trick. All eight entries are scanned so the memory pattern never depends on the digit, and
    // abs = 0 matches none, keeping the default entry. Negating x and dt negates the point, since
    // neg maps (x, y, z, t) to (-x, y, z, -t).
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

// The same masked scan as the projective lookup; the default AffineCached (0, 1, 0) is the
// identity with Z = 1.
AffineCached lookup(const AffineCached* table, std::int8_t digit) {
    std::uint64_t d = static_cast<std::uint64_t>(static_cast<std::int64_t>(digit));
    std::uint64_t neg_mask = 0 - (d >> 63);
    std::uint64_t abs = (d ^ neg_mask) - neg_mask;
    AffineCached out;
    for (std::uint64_t j = 0; j < 8; ++j)
        out = select_affine(eq_mask(abs, j + 1), table[j], out);
    out.x = Fq::select(neg_mask, -out.x, out.x);
    out.dt = Fq::select(neg_mask, -out.dt, out.dt);
    return out;
}

struct GeneratorTable {
    std::array<std::array<AffineCached, 8>, 64> rows;  // rows[i][j] = (j+1) * 16^i * G
};

// The function-local static builds the table on the first call, and the language makes that
// start-up safe across threads.
const GeneratorTable& generator_table() {
    static const GeneratorTable table = [] {
        // The 512 multiples stay projective until one batched inversion turns all their Z
        // into 1/Z (prefix products, one inversion, then back down): start-up pays one field
        // inversion instead of 512.
        constexpr std::size_t kCount = 64 * 8;
        std::vector<Point> points;
        points.reserve(kCount);
        Point base = generator();
        // Row i holds 1..8 times base, and four doublings then multiply base by 16 for the next
        // row.
        for (std::size_t i = 0; i < 64; ++i) {
            Point m = base;
            for (std::size_t j = 0; j < 8; ++j) {
                points.push_back(m);
                m = add(m, base);
            }
            for (int k = 0; k < 4; ++k)
                base = dbl(base);
        }
        // prefix[i] is the product of z[0..i-1], and acc ends as the product of all 512 Z values.
        std::vector<Fq> prefix(kCount, Fq::one());
        Fq acc = Fq::one();
        for (std::size_t i = 0; i < kCount; ++i) {
            prefix[i] = acc;
            acc = acc * points[i].z;
        }
        Fq inv = acc.inverse();
        GeneratorTable t{};
        // At step i, inv is 1/(z0...zi), so inv * prefix[i] = 1/zi, and multiplying by zi drops
        // that factor. For two points: inv = 1/(z0 z1), i = 1 gives 1/z1 and inv = 1/z0, then i =
        // 0 gives 1/z0.
        for (std::size_t i = kCount; i-- > 0;) {
            const Fq zi = inv * prefix[i];
            inv = inv * points[i].z;
            const Fq ax = points[i].x * zi;
            const Fq ay = points[i].y * zi;
            // With Z = 1 the affine T is x*y, so the stored addend is d*x*y.
            t.rows[i / 8][i % 8] = AffineCached{ax, ay, ax * ay * kCurveD};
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
    // y2 - 5*x2 is a X^2 + Y^2 with a = -5. The non-zero Z test rejects the all-zero tuple, which
    // meets both equations.
    Fq lhs = (y2 - times_five(x2)) * z2;
    Fq rhs = z2.square() + kCurveD * x2 * y2;
    return lhs == rhs && x * y == t * z && !z.is_zero();
}

// The identity is affine (0, 1), so projectively X = 0 and Y = Z.
bool Point::is_identity() const {
    return x.is_zero() && y == z;
}

namespace {

// Width-4 NAF digits of the group order, lowest first (odd digits in [-7, 7], at most one
// non-zero in any four in a row).
const std::vector<std::int8_t>& order_naf() {
    // For odd k, d is k mod 16 mapped into [-8, 7]; since d is odd it lies in [-7, 7]. Subtracting
    // d clears the low four bits, which forces the next three digits to be zero. For a low nibble
    // of 13, d = -3, and adding 3 leaves the nibble at 0. The four-limb shift then moves k right
    // by one bit.
    static const std::vector<std::int8_t> digits = [] {
        std::vector<std::int8_t> out;
        Limbs k = FrTag::modulus;
        auto is_zero = [&k] { return (k[0] | k[1] | k[2] | k[3]) == 0; };
        while (!is_zero()) {
            std::int8_t d = 0;
            if (k[0] & 1) {
                d = static_cast<std::int8_t>(k[0] & 15);
                if (d >= 8) d = static_cast<std::int8_t>(d - 16);
                Limbs step{static_cast<std::uint64_t>(d < 0 ? -d : d), 0, 0, 0};
                if (d > 0)
                    detail::sub_limbs(k, k, step);
                else
                    detail::add_limbs(k, k, step);
            }
            out.push_back(d);
            for (std::size_t i = 0; i < 4; ++i)
                k[i] = (k[i] >> 1) | (i < 3 ? k[i + 1] << 63 : 0);
        }
        return out;
    }();
    return digits;
}

}  // namespace

// odd[j] = (2j+1)P is built by repeated addition of 2P, so digit d uses odd[(|d|-1)/2]; for
// example, d = -5 uses 5P negated. T is computed only when an addition follows, since the final
// identity test ignores T. The result is the identity exactly when r*P is.
bool Point::is_in_prime_subgroup() const {
    // r * P (public data: variable time) with P, 3P, 5P and 7P as cached addends.
    std::array<Cached, 4> odd;
    odd[0] = to_cached(*this);
    const Cached twice = to_cached(dbl(*this));
    Point m = *this;
    for (std::size_t j = 1; j < 4; ++j) {
        m = add_cached(m, twice);
        odd[j] = to_cached(m);
    }
    const auto& naf = order_naf();
    Point acc = Point::identity();
    for (std::size_t i = naf.size(); i-- > 0;) {
        const std::int8_t d = naf[i];
        acc = dbl_impl(acc, d != 0);
        if (d > 0) {
            acc = add_cached(acc, odd[static_cast<std::size_t>(d - 1) / 2]);
        } else if (d < 0) {
            Cached c = odd[static_cast<std::size_t>(-d - 1) / 2];
            c.x = -c.x;
            c.dt = -c.dt;
            acc = add_cached(acc, c);
        }
    }
    return acc.is_identity();
}

// Converts q on every call; repeated addends are cheaper through to_cached and add_cached.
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
// Cross-multiplying compares the affine ratios without any inversion.
bool equal(const Point& p, const Point& q) {
    return p.x * q.z == q.x * p.z && p.y * q.z == q.y * p.z;
}

Point endomorphism(const Point& p) {
    // psi(x : y : z) = (f h : g x y : h x y) with f = c (z^2 - y^2), g = b (y^2 + b z^2),
    // h = y^2 - b z^2.
    static const Fq b = Fq::from_decimal(
        "37446463827641770816307242315180085052603635617490163568005256780843403514036");
    static const Fq c = Fq::from_decimal(
        "49199877423542878313146170939139662862850515542392585932876811575731455068989");
    Fq y2 = p.y.square();
    Fq z2 = p.z.square();
    Fq bz2 = b * z2;
    Fq f = c * (z2 - y2);
    Fq g = b * (y2 + bz2);
    Fq h = y2 - bz2;
    Fq xy = p.x * p.y;
    Fq nx = f * h, ny = g * xy, nz = h * xy;
    // The map is evaluated as a projective triple (nx : ny : nz) and turned into extended
    // coordinates with T = nx*ny/nz, so XY = TZ holds. When nz is zero the result has Z = 0, which
    // precompute checks.
    return Point{nx * nz, ny * nz, nz.square(), nx * ny};
}

namespace {

// table[j] = (j+1)p for j in 0..7, matching the digit magnitudes 1..8 that lookup reads.
std::array<CachedPoint, 8> multiples(const Point& p) {
    std::array<CachedPoint, 8> table;
    Point m = p;
    table[0] = to_cached(p);
    for (std::size_t j = 1; j < 8; ++j) {
        m = add_cached(m, table[0]);
        table[j] = to_cached(m);
    }
    return table;
}

}  // namespace

MulTable precompute(const Point& p) {
    MulTable table;
    table.base = multiples(p);
    Point e = endomorphism(p);
    // When the endomorphism image has Z = 0, no endo table is made and mul falls back to the
    // single 64-digit ladder.
    table.split = !e.z.is_zero();
    if (table.split) table.endo = multiples(e);
    return table;
}

Point mul(const MulTable& table, const Fr& k) {
    if (!table.split) {
        // Only the identity lands here; the plain ladder handles it.
        Digits digits;
        recode(k, digits);
        Point acc = Point::identity();
        // The top digit is added first, then each of the 63 windows multiplies by 16 with four
        // doublings and adds one digit. Only the last doubling computes T, because the addition
        // that follows reads it.
        acc = add_cached(acc, lookup(table.base.data(), digits[63]));
        for (int i = 62; i >= 0; --i) {
            acc = dbl_impl(acc, false);
            acc = dbl_impl(acc, false);
            acc = dbl_impl(acc, false);
            acc = dbl_impl(acc, true);
            acc = add_cached(acc, lookup(table.base.data(), digits[static_cast<std::size_t>(i)]));
        }
        velmora_secret::wipe(digits.data(), sizeof(digits));
        return acc;
    }
    HalfDigits d1, d2;
    // Both halves have 33 digits, so the 32 windows cost 128 doublings and two table additions
    // each. The result is k1*P + k2*psi(P).
    split_scalar(k, d1, d2);
    Point acc = Point::identity();
    acc = add_cached(acc, lookup(table.base.data(), d1[32]));
    acc = add_cached(acc, lookup(table.endo.data(), d2[32]));
    for (int i = 31; i >= 0; --i) {
        acc = dbl_impl(acc, false);
        acc = dbl_impl(acc, false);
        acc = dbl_impl(acc, false);
        acc = dbl_impl(acc, true);
        acc = add_cached(acc, lookup(table.base.data(), d1[static_cast<std::size_t>(i)]));
        acc = add_cached(acc, lookup(table.endo.data(), d2[static_cast<std::size_t>(i)]));
    }
    velmora_secret::wipe(d1.data(), sizeof(d1));
    velmora_secret::wipe(d2.data(), sizeof(d2));
    return acc;
}

Point mul(const Point& p, const Fr& k) {
    // The tables are rebuilt on each call; multiplying one point by many scalars is cheaper
    // through precompute and mul(table, k).
    return mul(precompute(p), k);
}

// No doublings are needed: row i already holds multiples of 16^i G, so the result is the sum of
// digit_i * 16^i G. For k = 0x12, digits 2 and 1 give 2G + 16G = 18G.
Point mul_generator(const Fr& k) {
    const GeneratorTable& t = generator_table();
    Digits digits;
    recode(k, digits);
    Point acc = Point::identity();
    for (std::size_t i = 0; i < 64; ++i)
        acc = add_affine(acc, lookup(t.rows[i].data(), digits[i]));
    velmora_secret::wipe(digits.data(), sizeof(digits));
    return acc;
}

// Plain double-and-add over all 32 bits of k, from the high end; the addition is a branch on k, so
// the time depends on k. k = 0 returns the identity.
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
    // Only affine y is stored, and the top bit of the last byte carries the sign of x; decode
    // masks that bit off before reading y.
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
    // Reached only for a value outside the listed enumerators.
    return "invalid point";
}

// `why` is written only on failure, and may be null.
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
    // From a x^2 + y^2 = 1 + d x^2 y^2, x^2 = (1 - y^2) / (a - d y^2) with a = -5, so a zero
    // denominator leaves no point.
    Fq den = -times_five(Fq::one()) - kCurveD * y2;
    if (den.is_zero()) return fail(DecodeError::NotOnCurve);
    auto x = (num * den.inverse()).sqrt();
    if (!x) return fail(DecodeError::NotOnCurve);
    // x = 0 has no negative root, so a set sign bit there would be a second encoding of the same
    // point.
    if (x->is_zero() && x_negative) return fail(DecodeError::NonCanonical);
    if (x->is_lexicographically_largest() != x_negative) *x = -*x;
    Point p = Point::from_affine(*x, *y);
    // The subgroup check runs in variable time, which suits encodings that are public input.
    if (!p.is_in_prime_subgroup()) return fail(DecodeError::NotInPrimeSubgroup);
    return p;
}

}  // namespace velmora_bandersnatch
