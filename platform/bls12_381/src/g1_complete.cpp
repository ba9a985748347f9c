#include "velmora_bls12_381/g1_complete.hpp"

#include <algorithm>
#include <vector>

#include "velmora_secret/declassify.hpp"
#include "velmora_secret/fatal.hpp"
#include "velmora_secret/secret.hpp"

namespace velmora_bls12_381 {
namespace {

// 3 * b = 12 for y^2 = x^3 + 4, as additions: cheaper than a product.
[[gnu::always_inline]] inline Fp times_b3(const Fp& v) {
    const Fp v3 = v.doubled() + v;
    return v3.doubled().doubled();
}

Fp select_fp(std::uint64_t mask, const Fp& a, const Fp& b) {
    return Fp::select(mask, a, b);
}

}  // namespace

G1Complete G1Complete::from_affine(const G1Affine& p) {
    const std::uint64_t inf = 0 - static_cast<std::uint64_t>(p.infinity);
    return select(inf, G1Complete{}, G1Complete{p.x, p.y, Fp::one()});
}

G1Complete add_complete(const G1Complete& p, const G1Complete& q) {
    Fp t0 = p.x * q.x;
    Fp t1 = p.y * q.y;
    Fp t2 = p.z * q.z;
    Fp t3 = (p.x + p.y) * (q.x + q.y);
    Fp t4 = t0 + t1;
    t3 = t3 - t4;
    t4 = (p.y + p.z) * (q.y + q.z);
    Fp x3 = t1 + t2;
    t4 = t4 - x3;
    x3 = (p.x + p.z) * (q.x + q.z);
    Fp y3 = t0 + t2;
    y3 = x3 - y3;
    x3 = t0 + t0;
    t0 = x3 + t0;
    t2 = times_b3(t2);
    Fp z3 = t1 + t2;
    t1 = t1 - t2;
    y3 = times_b3(y3);
    x3 = t4 * y3;
    t2 = t3 * t1;
    x3 = t2 - x3;
    y3 = y3 * t0;
    t1 = t1 * z3;
    y3 = t1 + y3;
    t0 = t0 * t3;
    z3 = z3 * t4;
    z3 = z3 + t0;
    return G1Complete{x3, y3, z3};
}

G1Complete neg(const G1Complete& p) {
    return G1Complete{p.x, -p.y, p.z};
}

G1Complete select(std::uint64_t mask, const G1Complete& p, const G1Complete& q) {
    return G1Complete{select_fp(mask, p.x, q.x), select_fp(mask, p.y, q.y),
                      select_fp(mask, p.z, q.z)};
}

G1Complete mul_constant_time(const G1Complete& p, const std::array<std::uint64_t, 4>& k) {
    G1Complete acc = G1Complete::identity();
    for (std::size_t i = 256; i-- > 0;) {
        acc = add_complete(acc, acc);
        const std::uint64_t bit = 0 - ((k[i / 64] >> (i % 64)) & 1);
        acc = select(bit, add_complete(acc, p), acc);
    }
    return acc;
}

G1Complete msm_constant_time(std::span<const G1Complete> points,
                             std::span<const std::array<std::uint64_t, 4>> scalars) {
    constexpr std::size_t kWindow = 4, kEntries = std::size_t{1} << kWindow;
    const std::size_t m = std::min(points.size(), scalars.size());
    // multiples[16 i + d] = d * P_i.
    std::vector<G1Complete> multiples(kEntries * m);
    for (std::size_t i = 0; i < m; ++i) {
        G1Complete* t = multiples.data() + kEntries * i;
        t[0] = G1Complete::identity();
        for (std::size_t d = 1; d < kEntries; ++d)
            t[d] = add_complete(t[d - 1], points[i]);
    }
    G1Complete acc = G1Complete::identity();
    for (std::size_t w = 256 / kWindow; w-- > 0;) {
        for (std::size_t s = 0; s < kWindow; ++s)
            acc = add_complete(acc, acc);
        const std::size_t shift = w * kWindow;
        for (std::size_t i = 0; i < m; ++i) {
            const std::uint64_t digit = (scalars[i][shift / 64] >> (shift % 64)) & (kEntries - 1);
            const G1Complete* t = multiples.data() + kEntries * i;
            G1Complete pick = t[0];
            for (std::size_t d = 1; d < kEntries; ++d) {
                // All ones exactly when d == digit, without a comparison branch.
                const std::uint64_t diff = d ^ digit;
                pick = select(((diff | (0 - diff)) >> 63) - 1, t[d], pick);
            }
            acc = add_complete(acc, pick);
        }
    }
    velmora_secret::wipe(multiples.data(), multiples.size() * sizeof(G1Complete));
    return acc;
}

G1Affine lookup_constant_time(std::span<const G1Affine> table, std::size_t index) {
    // Out of range, the scan below would select nothing and make up (0, 0), no curve point. The
    // check costs the same for every in-range index, so it reveals nothing about which one.
    // Whether the index is in range is public (callers keep it so); only which entry is not.
    bool past = index >= table.size();
    velmora_secret::declassify(&past, sizeof past);
    if (past) velmora_secret::fatal("bls12_381", "constant-time lookup index past the table");
    G1Affine out{Fp::zero(), Fp::zero(), false};
    std::uint64_t inf = 0;
    for (std::size_t i = 0; i < table.size(); ++i) {
        // All ones exactly when i == index, computed without a comparison branch.
        const std::uint64_t diff = static_cast<std::uint64_t>(i ^ index);
        const std::uint64_t mask = ((diff | (0 - diff)) >> 63) - 1;
        out.x = select_fp(mask, table[i].x, out.x);
        out.y = select_fp(mask, table[i].y, out.y);
        inf |= mask & static_cast<std::uint64_t>(table[i].infinity);
    }
    out.infinity = inf != 0;
    return out;
}

}  // namespace velmora_bls12_381
