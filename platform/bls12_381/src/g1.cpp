/*
 * Implements G1 of BLS12-381, the curve y^2 = x^3 + 4 over Fp: Jacobian arithmetic, scalar
 * multiplication, batched affine conversion and the 48- and 96-byte encodings. A G1 holds (X, Y,
 * Z) standing for (X/Z^2, Y/Z^3), and the routines here test is_identity before using Z. dbl and
 * the add overloads feed mul, and mul by the group order is the subgroup check that decode_impl
 * runs on request.
 */
#include "velmora_bls12_381/g1.hpp"

#include <cstring>
#include <vector>

namespace velmora_bls12_381 {
namespace {

// The curve constant b in y^2 = x^3 + b.
const Fp kB = Fp::from_u64(4);

// The order of the prime subgroup.
constexpr std::array<std::uint64_t, 4> kOrder{0xffffffff00000001ULL, 0x53bda402fffe5bfeULL,
                                              0x3339d80809a1d805ULL, 0x73eda753299d7d48ULL};

// Top three bits of the first encoded byte, left free because x is below 2^381: compressed form,
// infinity, and y being the larger of its two roots.
constexpr std::uint8_t kFlagCompressed = 0x80;
constexpr std::uint8_t kFlagInfinity = 0x40;
constexpr std::uint8_t kFlagLargest = 0x20;

}  // namespace

bool G1Affine::is_on_curve() const {
    if (infinity) return true;
    return y.square() == x.square() * x + kB;
}

G1Affine G1::to_affine() const {
    if (is_identity()) return G1Affine{};
    Fp zi = z.inverse();
    Fp zi2 = zi.square();
    return G1Affine{x * zi2, y * zi2 * zi, false};
}

// The identity returns unchanged so its zero Z never enters the formulas; e = 3 X^2 is the slope
// numerator for a = 0, and Z3 = 2 Y Z.
G1 dbl(const G1& p) {
    if (p.is_identity()) return p;
    Fp a = p.x.square();
    Fp b = p.y.square();
    Fp c = b.square();
    Fp d = ((p.x + b).square() - a - c).doubled();
    Fp e = a.doubled() + a;
    Fp f = e.square();
    Fp x3 = f - d.doubled();
    Fp y3 = e * (d - x3) - c.doubled().doubled().doubled();
    Fp z3 = (p.y * p.z).doubled();
    return G1{x3, y3, z3};
}

G1 add(const G1& p, const G1& q) {
    if (p.is_identity()) return q;
    if (q.is_identity()) return p;
    Fp z1z1 = p.z.square();
    Fp z2z2 = q.z.square();
    Fp u1 = p.x * z2z2;
    Fp u2 = q.x * z1z1;
    Fp s1 = p.y * q.z * z2z2;
    Fp s2 = q.y * p.z * z1z1;
    Fp h = u2 - u1;
    Fp r = (s2 - s1).doubled();
    // Equal x after scaling by the Z's: the same point (r zero) needs the doubling formula, which
    // this one cannot compute, and opposite points sum to the identity.
    if (h.is_zero()) return r.is_zero() ? dbl(p) : G1::identity();
    Fp i = h.doubled().square();
    Fp j = h * i;
    Fp v = u1 * i;
    Fp x3 = r.square() - j - v.doubled();
    Fp y3 = r * (v - x3) - (s1 * j).doubled();
    Fp z3 = ((p.z + q.z).square() - z1z1 - z2z2) * h;
    return G1{x3, y3, z3};
}

// Mixed addition: q has Z = 1, which saves the squaring and products of its Z; the equal-x cases
// match the Jacobian add.
G1 add(const G1& p, const G1Affine& q) {
    if (q.infinity) return p;
    if (p.is_identity()) return G1::from_affine(q);
    Fp z1z1 = p.z.square();
    Fp u2 = q.x * z1z1;
    Fp s2 = q.y * p.z * z1z1;
    Fp h = u2 - p.x;
    Fp r = (s2 - p.y).doubled();
    if (h.is_zero()) return r.is_zero() ? dbl(p) : G1::identity();
    Fp hh = h.square();
    Fp i = hh.doubled().doubled();
    Fp j = h * i;
    Fp v = p.x * i;
    Fp x3 = r.square() - j - v.doubled();
    Fp y3 = r * (v - x3) - (p.y * j).doubled();
    Fp z3 = (p.z + h).square() - z1z1 - hh;
    return G1{x3, y3, z3};
}

G1 neg(const G1& p) {
    return G1{p.x, -p.y, p.z};
}

// No inversions: checks X1 Z2^2 = X2 Z1^2 and Y1 Z2^3 = Y2 Z1^3.
bool equal(const G1& p, const G1& q) {
    if (p.is_identity() || q.is_identity()) return p.is_identity() && q.is_identity();
    Fp z1z1 = p.z.square();
    Fp z2z2 = q.z.square();
    return p.x * z2z2 == q.x * z1z1 && p.y * z2z2 * q.z == q.y * z1z1 * p.z;
}

// One inversion for all points: prefix[i] is the product of the Z's of the non-identity points
// before i. Identities are skipped and keep G1Affine{}, as to_affine gives them; with none left,
// acc stays one.
std::vector<G1Affine> to_affine(std::span<const G1> points) {
    std::vector<G1Affine> out(points.size());
    std::vector<Fp> prefix(points.size());
    Fp acc = Fp::one();
    for (std::size_t i = 0; i < points.size(); ++i) {
        prefix[i] = acc;
        if (!points[i].is_identity()) acc *= points[i].z;
    }
    Fp inv = acc.inverse();
    // inv is the inverse of the product of the Z's up to point i, so inv * prefix[i] = 1 / Z_i,
    // and multiplying inv by Z_i drops that factor for the next point down.
    for (std::size_t i = points.size(); i-- > 0;) {
        if (points[i].is_identity()) continue;
        Fp zi = inv * prefix[i];
        inv *= points[i].z;
        Fp zi2 = zi.square();
        out[i] = G1Affine{points[i].x * zi2, points[i].y * zi2 * zi, false};
    }
    return out;
}

G1 mul(const G1& p, std::span<const std::uint64_t> k) {
    // Width-5 signed digits (odd, below 16 in size, four zeros after each): one addition per
    // five bits or so instead of one per two.
    std::vector<std::uint64_t> v(k.begin(), k.end());
    // Spare top limb for the carry of v -= d with negative d, which can run past the top limb of
    // k.
    v.push_back(0);
    auto nonzero = [&] {
        std::uint64_t any = 0;
        for (std::uint64_t limb : v)
            any |= limb;
        return any != 0;
    };
    std::vector<std::int8_t> digits;
    digits.reserve(v.size() * 64);
    while (nonzero()) {
        int d = 0;
        if (v[0] & 1) {
            // Example: k = 23 gives 23 & 31 = 23, so d = -9 and v = 32; four zero digits follow,
            // then d = 1, and -9 + 1 * 2^5 = 23.
            d = static_cast<int>(v[0] & 31);
            if (d >= 16) d -= 32;
            // v -= d: a borrow (d > 0) or a carry (d < 0) through the limbs.
            const std::uint64_t mag = static_cast<std::uint64_t>(d < 0 ? -d : d);
            if (d > 0) {
                std::uint64_t borrow = mag;
                for (std::size_t i = 0; i < v.size() && borrow; ++i) {
                    const std::uint64_t before = v[i];
                    v[i] -= borrow;
                    borrow = before < borrow ? 1 : 0;
                }
            } else {
                std::uint64_t carry = mag;
                for (std::size_t i = 0; i < v.size() && carry; ++i) {
                    v[i] += carry;
                    carry = v[i] < carry ? 1 : 0;
                }
            }
        }
        digits.push_back(static_cast<std::int8_t>(d));
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] = (v[i] >> 1) | (i + 1 < v.size() ? v[i + 1] << 63 : 0);
    }
    std::array<G1, 8> odd;  // (2i + 1) P
    odd[0] = p;
    const G1 twice = dbl(p);
    for (std::size_t i = 1; i < odd.size(); ++i)
        odd[i] = add(odd[i - 1], twice);
    G1 acc = G1::identity();
    // Most significant digit first: one doubling per digit, then (|d| - 1) / 2 picks |d| P from
    // the table, negated for d < 0; a zero or empty k yields the identity.
    for (std::size_t i = digits.size(); i-- > 0;) {
        acc = dbl(acc);
        const int d = digits[i];
        if (d > 0) acc = add(acc, odd[static_cast<std::size_t>(d - 1) / 2]);
        if (d < 0) acc = add(acc, neg(odd[static_cast<std::size_t>(-d - 1) / 2]));
    }
    return acc;
}

const G1Affine& generator() {
    static const G1Affine g{
        Fp::from_hex("17f1d3a73197d7942695638c4fa9ac0fc3688c4f9774b905a14e3a3f171bac586c55e83ff97a"
                     "1aeffb3af00adb22c6bb"),
        Fp::from_hex("08b3f481e3aaa0f1a09e30ed741d8ae4fcf5e095d5d00af600db18cb2c04b3edd03cc744a288"
                     "8ae40caa232946c5e7e1"),
        false};
    return g;
}

// The order is prime, so p is in the subgroup exactly when order * p is the identity.
bool is_in_subgroup(const G1& p) {
    return mul(p, kOrder).is_identity();
}

// Infinity is the two flags with all other bytes zero; otherwise x in big-endian bytes with the
// flags ORed into its free top bits.
Compressed encode_compressed(const G1Affine& p) {
    Compressed out{};
    if (p.infinity) {
        out[0] = kFlagCompressed | kFlagInfinity;
        return out;
    }
    out = p.x.to_bytes_be();
    out[0] |= kFlagCompressed;
    if (p.y.is_lexicographically_largest()) out[0] |= kFlagLargest;
    return out;
}

// x then y, 48 big-endian bytes each, with no compressed or sign flag.
Uncompressed encode_uncompressed(const G1Affine& p) {
    Uncompressed out{};
    if (p.infinity) {
        out[0] = kFlagInfinity;
        return out;
    }
    auto x = p.x.to_bytes_be();
    auto y = p.y.to_bytes_be();
    std::memcpy(out.data(), x.data(), 48);
    std::memcpy(out.data() + 48, y.data(), 48);
    return out;
}

std::string to_string(DecodeError e) {
    switch (e) {
        case DecodeError::BadFlags:
            return "invalid flag bits in a G1 point encoding";
        case DecodeError::NonCanonical:
            return "non-canonical G1 point encoding";
        case DecodeError::NotOnCurve:
            return "G1 point not on the curve";
        case DecodeError::NotInSubgroup:
            return "G1 point not in the prime-order subgroup";
    }
    return "invalid G1 point";
}

namespace {

// bytes is 48 bytes compressed or 96 (x then y) uncompressed. Checks run as flags, canonical
// coordinates, curve, subgroup; the first failure is written to why when it is non-null.
std::optional<G1Affine> decode_impl(std::span<const std::uint8_t> bytes, bool compressed,
                                    bool check_subgroup, DecodeError* why,
                                    bool check_curve = true) {
    auto fail = [why](DecodeError e) -> std::optional<G1Affine> {
        if (why) *why = e;
        return std::nullopt;
    };
    const std::uint8_t flags = bytes[0] & 0xe0;
    if (((flags & kFlagCompressed) != 0) != compressed) return fail(DecodeError::BadFlags);
    // Infinity has one valid encoding: no sign flag and every other bit zero.
    if (flags & kFlagInfinity) {
        if (flags & kFlagLargest) return fail(DecodeError::BadFlags);
        if ((bytes[0] & 0x1f) != 0) return fail(DecodeError::NonCanonical);
        for (std::size_t i = 1; i < bytes.size(); ++i)
            if (bytes[i] != 0) return fail(DecodeError::NonCanonical);
        return G1Affine{};
    }
    if (!compressed && (flags & kFlagLargest)) return fail(DecodeError::BadFlags);
    std::array<std::uint8_t, 48> xb;
    std::memcpy(xb.data(), bytes.data(), 48);
    // Clear the flags so only x's bits reach from_bytes_be; its failure counts as NonCanonical.
    xb[0] &= 0x1f;
    auto x = Fp::from_bytes_be(xb);
    if (!x) return fail(DecodeError::NonCanonical);
    G1Affine p{*x, Fp::zero(), false};
    if (compressed) {
        // The point is on the curve by construction when x^3 + 4 has a root; the flag picks the
        // root or its negation.
        auto y = (x->square() * *x + kB).sqrt();
        if (!y) return fail(DecodeError::NotOnCurve);
        const bool largest = (flags & kFlagLargest) != 0;
        p.y = y->is_lexicographically_largest() == largest ? *y : -*y;
    } else {
        auto y = Fp::from_bytes_be(std::span<const std::uint8_t, 48>(bytes.data() + 48, 48));
        if (!y) return fail(DecodeError::NonCanonical);
        p.y = *y;
        if (check_curve && !p.is_on_curve()) return fail(DecodeError::NotOnCurve);
    }
    if (check_subgroup && !is_in_subgroup(G1::from_affine(p)))
        return fail(DecodeError::NotInSubgroup);
    return p;
}

}  // namespace

std::optional<G1Affine> decode_compressed(std::span<const std::uint8_t, 48> bytes,
                                          bool check_subgroup, DecodeError* why) {
    return decode_impl(bytes, true, check_subgroup, why);
}

std::optional<G1Affine> decode_uncompressed(std::span<const std::uint8_t, 96> bytes,
                                            bool check_subgroup, DecodeError* why) {
    return decode_impl(bytes, false, check_subgroup, why);
}

// Verifies the flags and canonical x and y only, with neither the curve nor the subgroup check.
std::optional<G1Affine> decode_uncompressed_pinned(std::span<const std::uint8_t, 96> bytes,
                                                   DecodeError* why) {
    return decode_impl(bytes, false, false, why, false);
}

}  // namespace velmora_bls12_381
