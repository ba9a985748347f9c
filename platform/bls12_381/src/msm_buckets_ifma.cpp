#include "msm_buckets_ifma.hpp"

#if defined(VELMORA_BLS12_381_IFMA)
#include <immintrin.h>

#include <bit>
#include <cstddef>
#include <cstring>
#include <optional>

#include "msm_buckets.hpp"
#endif

namespace velmora_bls12_381::detail::ifma {

#if !defined(VELMORA_BLS12_381_IFMA)

bool available() {
    return false;
}

#else

bool available() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512ifma");
    }();
    return has;
}

// Only the functions marked so use AVX-512: the rest of the file (and every inline function or
// template it instantiates) stays plain x86-64 for CPUs without it.
#define VELMORA_IFMA gnu::target("avx512f,avx512ifma")
#define VELMORA_IFMA_INLINE gnu::target("avx512f,avx512ifma"), gnu::always_inline

namespace {

using V = __m512i;
using Limbs52 = std::array<u64, 8>;
constexpr u64 kMask52 = (u64{1} << 52) - 1;

// Bits [52 i - shift, 52 i - shift + 52) of a, as limb i: the integer a * 2^shift.
constexpr Limbs52 limbs52(const FpLimbs& a, int shift) {
    Limbs52 out{};
    for (int i = 0; i < 8; ++i) {
        const int b = 52 * i - shift;
        u64 r = 0;
        for (int k = 0; k < 6; ++k) {
            const int off = 64 * k - b;  // where word k starts, seen from limb i
            if (off >= 0 && off < 52)
                r |= a[static_cast<std::size_t>(k)] << off;
            else if (off < 0 && off > -64)
                r |= a[static_cast<std::size_t>(k)] >> -off;
        }
        out[static_cast<std::size_t>(i)] = r & kMask52;
    }
    return out;
}

constexpr Limbs52 kP = limbs52(kModulus, 0);
constexpr Limbs52 k2P = limbs52(kModulus, 1);
constexpr u64 kPInv52 = kInv & kMask52;  // -p^-1 mod 2^52
// 2^416 mod p, the lane form of one; 2^384 mod p, whose product takes an element from the lane
// form (x 2^416) to the scalar one (x 2^384).
constexpr Limbs52 kOne = limbs52(pow2_mod(416), 0);
constexpr Limbs52 kToScalar = limbs52(kR1, 0);

struct F8 {
    V l[8];
};

// Shifts through their zero-masked forms: the plain ones leave the unused source undefined,
// which GCC 12 reports as uninitialised.
[[VELMORA_IFMA_INLINE]] inline V shr(V a, unsigned n) {
    return _mm512_maskz_srli_epi64(0xff, a, n);
}
[[VELMORA_IFMA_INLINE]] inline V sar(V a, unsigned n) {
    return _mm512_maskz_srai_epi64(0xff, a, n);
}
[[VELMORA_IFMA_INLINE]] inline V shlv(V a, V n) {
    return _mm512_maskz_sllv_epi64(0xff, a, n);
}
[[VELMORA_IFMA_INLINE]] inline V shrv(V a, V n) {
    return _mm512_maskz_srlv_epi64(0xff, a, n);
}

[[VELMORA_IFMA_INLINE]] inline V bcast(u64 v) {
    return _mm512_set1_epi64(static_cast<long long>(v));
}

[[VELMORA_IFMA_INLINE]] inline F8 constant(const Limbs52& c) {
    F8 r;
    for (int i = 0; i < 8; ++i)
        r.l[i] = bcast(c[static_cast<std::size_t>(i)]);
    return r;
}

// Montgomery product a b / 2^416, below a b / 2^416 + p. Limbs must be below 2^52 (normalised);
// the result is. The columns gather at most 32 partial products of 52 bits: no overflow.
[[VELMORA_IFMA_INLINE]] inline F8 mul(const F8& a, const F8& b) {
    const V zero = _mm512_setzero_si512();
    const V pinv = bcast(kPInv52);
    V t[17];
#pragma GCC unroll 17
    for (int i = 0; i < 17; ++i)
        t[i] = zero;
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
        const V bi = b.l[i];
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j) {
            t[i + j] = _mm512_madd52lo_epu64(t[i + j], a.l[j], bi);
            t[i + j + 1] = _mm512_madd52hi_epu64(t[i + j + 1], a.l[j], bi);
        }
        const V q = _mm512_madd52lo_epu64(zero, t[i], pinv);
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j) {
            const V pj = bcast(kP[static_cast<std::size_t>(j)]);
            t[i + j] = _mm512_madd52lo_epu64(t[i + j], q, pj);
            t[i + j + 1] = _mm512_madd52hi_epu64(t[i + j + 1], q, pj);
        }
        // The low 52 bits of t[i] are zero now; the rest belongs one limb up.
        t[i + 1] = _mm512_add_epi64(t[i + 1], shr(t[i], 52));
    }
    const V mask = bcast(kMask52);
    F8 r;
#pragma GCC unroll 7
    for (int i = 8; i < 15; ++i) {
        t[i + 1] = _mm512_add_epi64(t[i + 1], shr(t[i], 52));
        r.l[i - 8] = _mm512_and_si512(t[i], mask);
    }
    r.l[7] = t[15];
    return r;
}

// Propagates signed carries; the value must be in [0, 2^416).
[[VELMORA_IFMA_INLINE]] inline F8 normalise(F8 d) {
    const V mask = bcast(kMask52);
#pragma GCC unroll 7
    for (int i = 0; i < 7; ++i) {
        d.l[i + 1] = _mm512_add_epi64(d.l[i + 1], sar(d.l[i], 52));
        d.l[i] = _mm512_and_si512(d.l[i], mask);
    }
    return d;
}

// a - b + c for a multiple c of p above b.
[[VELMORA_IFMA_INLINE]] inline F8 sub(const F8& a, const F8& b, const Limbs52& c) {
    F8 d;
    for (int i = 0; i < 8; ++i)
        d.l[i] = _mm512_add_epi64(_mm512_sub_epi64(a.l[i], b.l[i]),
                                  bcast(c[static_cast<std::size_t>(i)]));
    return normalise(d);
}

// a + c - b1 - b2 for a multiple c of p above b1 + b2.
[[VELMORA_IFMA_INLINE]] inline F8 sub2(const F8& a, const F8& b1, const F8& b2, const Limbs52& c) {
    F8 d;
    for (int i = 0; i < 8; ++i)
        d.l[i] = _mm512_sub_epi64(
            _mm512_sub_epi64(_mm512_add_epi64(a.l[i], bcast(c[static_cast<std::size_t>(i)])),
                             b1.l[i]),
            b2.l[i]);
    return normalise(d);
}

// a - c when a >= c, else a.
[[VELMORA_IFMA_INLINE]] inline F8 sub_if_above(const F8& a, const Limbs52& c) {
    F8 d;
    for (int i = 0; i < 8; ++i)
        d.l[i] = _mm512_sub_epi64(a.l[i], bcast(c[static_cast<std::size_t>(i)]));
    d = normalise(d);
    const __mmask8 below = _mm512_cmplt_epi64_mask(d.l[7], _mm512_setzero_si512());
    for (int i = 0; i < 8; ++i)
        d.l[i] = _mm512_mask_blend_epi64(below, d.l[i], a.l[i]);
    return d;
}

// The canonical integer of a below 2p.
[[VELMORA_IFMA_INLINE]] inline F8 canonical(const F8& a) {
    return sub_if_above(a, kP);
}

// The canonical integer of a below 4p.
[[VELMORA_IFMA_INLINE]] inline F8 canonical4(const F8& a) {
    return canonical(sub_if_above(a, k2P));
}

// a 2^32 for a below 2^384: what takes an element from the scalar form (x 2^384) to the lane
// form (x 2^416), loosely reduced.
[[VELMORA_IFMA_INLINE]] inline F8 times_2_32(const F8& a) {
    const V mask = bcast(kMask52);
    F8 r;
    r.l[0] = _mm512_and_si512(_mm512_maskz_slli_epi64(0xff, a.l[0], 32), mask);
    for (int i = 1; i < 8; ++i)
        r.l[i] = _mm512_and_si512(
            _mm512_or_si512(_mm512_maskz_slli_epi64(0xff, a.l[i], 32), shr(a.l[i - 1], 20)), mask);
    return r;
}

// Eight 64-bit words per lane (w[k] holds word k of every lane) times 2^shift, as limbs.
template <int kShift>
[[VELMORA_IFMA_INLINE]] inline F8 pack(const V* w, int words) {
    const V mask = bcast(kMask52);
    F8 r;
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
        const int b = 52 * i - kShift;
        V acc = _mm512_setzero_si512();
#pragma GCC unroll 7
        for (int k = 0; k < 7; ++k) {
            if (k >= words) break;
            const int off = 64 * k - b;
            if (off >= 0 && off < 52)
                acc = _mm512_or_si512(acc, shlv(w[k], bcast(static_cast<u64>(off))));
            else if (off < 0 && off > -64)
                acc = _mm512_or_si512(acc, shrv(w[k], bcast(static_cast<u64>(-off))));
        }
        r.l[i] = _mm512_and_si512(acc, mask);
    }
    return r;
}

// The limbs (normalised) back to words: seven for any value, six below 2^384.
[[VELMORA_IFMA_INLINE]] inline void unpack(const F8& a, V* w, int words) {
#pragma GCC unroll 7
    for (int k = 0; k < 7; ++k) {
        if (k >= words) break;
        V acc = _mm512_setzero_si512();
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) {
            const int off = 52 * i - 64 * k;  // where limb i starts, seen from word k
            if (off >= 0 && off < 64)
                acc = _mm512_or_si512(acc, shlv(a.l[i], bcast(static_cast<u64>(off))));
            else if (off < 0 && off > -52)
                acc = _mm512_or_si512(acc, shrv(a.l[i], bcast(static_cast<u64>(-off))));
        }
        w[k] = acc;
    }
}

[[VELMORA_IFMA_INLINE]] inline F8 load(const std::byte* p) {
    F8 r;
    for (int i = 0; i < 8; ++i)
        r.l[i] = _mm512_loadu_si512(p + 64 * i);
    return r;
}

[[VELMORA_IFMA_INLINE]] inline void store(std::byte* p, const F8& a) {
    for (int i = 0; i < 8; ++i)
        _mm512_storeu_si512(p + 64 * i, a.l[i]);
}

// Scalar elements of eight lanes, word-major (words[k][lane]), as the caller fills them.
struct Words {
    alignas(64) u64 w[6][8];

    void put(std::size_t lane, const Fp& x) {
        const auto v = std::bit_cast<FpLimbs>(x);
        for (std::size_t k = 0; k < 6; ++k)
            w[k][lane] = v[k];
    }
    Fp get(std::size_t lane) const {
        FpLimbs v{};
        for (std::size_t k = 0; k < 6; ++k)
            v[k] = w[k][lane];
        return std::bit_cast<Fp>(v);
    }
    [[VELMORA_IFMA_INLINE]] F8 lanes() const {  // times 2^32: the lane form, below 2^413
        V v[6];
        for (int k = 0; k < 6; ++k)
            v[k] = _mm512_load_si512(w[k]);
        return pack<32>(v, 6);
    }
    [[VELMORA_IFMA_INLINE]] F8 scalar_form() const {  // as they are: x 2^384, below p
        V v[6];
        for (int k = 0; k < 6; ++k)
            v[k] = _mm512_load_si512(w[k]);
        return pack<0>(v, 6);
    }
    [[VELMORA_IFMA_INLINE]] void set_scalar_form(const F8& a) {  // a canonical
        V v[6];
        unpack(a, v, 6);
        for (int k = 0; k < 6; ++k)
            _mm512_store_si512(w[k], v[k]);
    }
    // A lane-form element below 2^416 into the scalar form.
    [[VELMORA_IFMA_INLINE]] void set(const F8& a) {
        V v[6];
        unpack(canonical(mul(a, constant(kToScalar))), v, 6);
        for (int k = 0; k < 6; ++k)
            _mm512_store_si512(w[k], v[k]);
    }
};

constexpr std::size_t kGroupBytes = sizeof(F8);

// Scratch bytes out of a vector of elements, which keeps its storage from one call to the next.
std::byte* scratch(std::vector<Fp>& v, std::size_t bytes) {
    const std::size_t n = (bytes + sizeof(Fp) - 1) / sizeof(Fp);
    if (v.size() < n) v.resize(n);
    return reinterpret_cast<std::byte*>(v.data());
}

// Replaces the elements of all sixteen lanes by their inverses (none is zero), with one
// inversion. Out of line: inlined into the functions built for AVX-512, the scalar product's
// inline assembly finds too few registers once the sanitizers take theirs.
[[gnu::noinline]] void invert_each(Words (&w)[2]) {
    Fp total[16], before[16];
    Fp run = Fp::one();
    for (std::size_t l = 0; l < 16; ++l) {
        total[l] = w[l / 8].get(l % 8);
        before[l] = run;
        run = run * total[l];
    }
    Fp after = run.inverse();  // the inverse of every lane's product
    for (std::size_t l = 16; l-- > 0;) {
        w[l / 8].put(l % 8, after * before[l]);
        after = after * total[l];
    }
}

// Replaces the lane-form differences of every group (den) by their inverses in lane form,
// below 2p, into inv. Each lane of the even groups and each of the odd ones is a chain of
// products (two chains keep the multipliers busy), with one inversion for all sixteen.
[[VELMORA_IFMA]] void invert_groups(const std::byte* den, std::byte* inv, std::size_t groups) {
    F8 acc[2] = {constant(kOne), constant(kOne)};
    for (std::size_t g = 0; g < groups; ++g) {
        store(inv + g * kGroupBytes, acc[g % 2]);
        acc[g % 2] = mul(acc[g % 2], load(den + g * kGroupBytes));  // < 2p: den < 2^413
    }
    Words w[2];
    w[0].set(acc[0]);
    w[1].set(acc[1]);
    invert_each(w);
    F8 back[2] = {mul(w[0].lanes(), constant(kOne)), mul(w[1].lanes(), constant(kOne))};  // < 2p
    for (std::size_t g = groups; g-- > 0;) {
        const F8 pre = load(inv + g * kGroupBytes);
        store(inv + g * kGroupBytes, mul(back[g % 2], pre));
        back[g % 2] = mul(back[g % 2], load(den + g * kGroupBytes));
    }
}

// Up to eight pairs of finite points with distinct x, added with their inverted differences.
struct Pending {
    Words x1, y1, x2, y2;
    G1Affine* out[8];
    std::size_t n = 0;

    void add(const G1Affine& p, const G1Affine& q, G1Affine* dst) {
        x1.put(n, p.x);
        y1.put(n, p.y);
        x2.put(n, q.x);
        y2.put(n, q.y);
        out[n++] = dst;
    }

    // lambda = (y2 - y1) / (x2 - x1), x3 = lambda^2 - x1 - x2, y3 = lambda (x1 - x3) - y1. The
    // coordinates stay in the scalar form: a product of an element in each form is in the
    // scalar form, and lambda is in both (the lane form by a shift). The comments give the
    // bounds that keep every product below 2p.
    [[VELMORA_IFMA]] void flush(const std::byte* inv) {
        if (n == 0) return;
        const F8 ax = x1.scalar_form(), ay = y1.scalar_form();  // < p
        const F8 bx = x2.scalar_form(), by = y2.scalar_form();
        const F8 dy = sub(by, ay, kP);                    // < 2p
        const F8 ls = mul(dy, load(inv));                 // lambda, scalar form, < 2p (inv < 2p)
        const F8 ll = times_2_32(ls);                     // lambda, lane form, < 2^414
        const F8 l2 = mul(ls, ll);                        // < 2^380 + p
        const F8 x3 = canonical4(sub2(l2, ax, bx, k2P));  // from below 4p
        const F8 m = mul(ll, sub(ax, x3, kP));            // < 2^380 + p
        const F8 y3 = canonical4(sub(m, ay, kP));         // from below 3p
        Words rx, ry;
        rx.set_scalar_form(x3);
        ry.set_scalar_form(y3);
        for (std::size_t l = 0; l < n; ++l)
            *out[l] = G1Affine{rx.get(l), ry.get(l), false};
        n = 0;
    }
};

// The sum of a pair the lanes do not take: an infinity, equal x (a doubling or P + (-P)).
G1Affine add_apart(const G1Affine& p, const G1Affine& q) {
    if (p.infinity) return q;
    if (q.infinity) return p;
    return velmora_bls12_381::add(G1::from_affine(p), q).to_affine();
}

bool plain(const G1Affine& p, const G1Affine& q) {
    return !p.infinity && !q.infinity && !(p.x == q.x);
}

// Collects x2 - x1 of the plain pairs in lane form, eight to a group.
struct Differences {
    explicit Differences(std::byte* d) : den(d) {}

    std::byte* den;
    Words w;
    std::size_t k = 0;

    [[VELMORA_IFMA]] void add(const Fp& d) {
        w.put(k % 8, d);
        if (++k % 8 == 0) store(den + (k / 8 - 1) * kGroupBytes, w.lanes());
    }
    // Pads the last group with ones. Returns: the number of groups.
    [[VELMORA_IFMA]] std::size_t finish() {
        if (k % 8 == 0) return k / 8;
        for (std::size_t l = k % 8; l < 8; ++l)
            w.put(l, Fp::one());
        store(den + (k / 8) * kGroupBytes, w.lanes());
        return k / 8 + 1;
    }
};

// Adds every pair of every bucket in place, as the scalar stage does: the plain pairs (k-th
// in order) with the inverses of group k / 8, the others apart; an odd last point is kept.
// Every pair's points are read before any output that could overwrite them is written: an
// output never lands beyond its own pair.
[[VELMORA_IFMA]] void add_pairs(std::span<G1Affine> buf, std::span<const std::uint32_t> start,
                                std::span<std::uint32_t> len, const std::byte* inv) {
    Pending pending;
    std::size_t group = 0;
    for (std::size_t b = 0; b < len.size(); ++b) {
        const std::uint32_t l = len[b];
        G1Affine* pts = buf.data() + start[b];
        std::uint32_t j = 0;
        for (; j + 1 < l; j += 2) {
            const G1Affine& p = pts[j];
            const G1Affine& q = pts[j + 1];
            if (!plain(p, q)) {
                pts[j / 2] = add_apart(p, q);
                continue;
            }
            pending.add(p, q, &pts[j / 2]);
            if (pending.n == 8) pending.flush(inv + kGroupBytes * group++);
        }
        if (j < l) pts[j / 2] = pts[j];
        len[b] = (l + 1) / 2;
    }
    pending.flush(inv + kGroupBytes * group);
}

// x2 - x1 of every plain pair of every bucket, in order.
[[VELMORA_IFMA]] void add_differences(std::span<const G1Affine> buf,
                                      std::span<const std::uint32_t> start,
                                      std::span<const std::uint32_t> len, Differences& diff) {
    for (std::size_t b = 0; b < len.size(); ++b) {
        const G1Affine* pts = buf.data() + start[b];
        for (std::uint32_t j = 0; j + 1 < len[b]; j += 2)
            if (plain(pts[j], pts[j + 1])) diff.add(pts[j + 1].x - pts[j].x);
    }
}

// Multiplies gathered x coordinates by beta in place, eight at a time.
struct Endomorphism {
    [[VELMORA_IFMA]] explicit Endomorphism(const Fp& beta) {
        for (std::size_t l = 0; l < 8; ++l)
            x.put(l, beta);
        beta_lanes = mul(x.lanes(), constant(kOne));  // the lane form, below 2p
    }

    [[VELMORA_IFMA]] void add(Fp& at) {
        x.put(n, at);
        out[n++] = &at;
        if (n == 8) flush();
    }
    // A product of the scalar and the lane form is in the scalar form, below 2p.
    [[VELMORA_IFMA]] void flush() {
        if (n == 0) return;
        Words r;
        r.set_scalar_form(canonical(mul(x.scalar_form(), beta_lanes)));
        for (std::size_t l = 0; l < n; ++l)
            *out[l] = r.get(l);
        n = 0;
    }

    F8 beta_lanes;
    Words x;
    Fp* out[8];
    std::size_t n = 0;
};

std::size_t pair_count(std::span<const std::uint32_t> len) {
    std::size_t pairs = 0;
    for (const std::uint32_t l : len)
        pairs += l / 2;
    return pairs;
}

Wide to_wide(const V* w, int lane) {
    Wide r{};
    for (std::size_t k = 0; k < 7; ++k) {
        alignas(64) u64 tmp[8];
        std::memcpy(tmp, &w[k], sizeof tmp);
        r[k] = tmp[lane];
    }
    return r;
}

[[VELMORA_IFMA]] F8 from_wide(std::span<const Wide, 8> a) {
    alignas(64) u64 w[7][8];
    for (std::size_t k = 0; k < 7; ++k)
        for (std::size_t l = 0; l < 8; ++l)
            w[k][l] = a[l][k];
    V v[7];
    for (int k = 0; k < 7; ++k)
        v[k] = _mm512_load_si512(w[k]);
    return pack<0>(v, 7);
}

[[VELMORA_IFMA]] void put_wide(const F8& a, std::span<Wide, 8> out) {
    V v[7];
    unpack(a, v, 7);
    for (int l = 0; l < 8; ++l)
        out[static_cast<std::size_t>(l)] = to_wide(v, l);
}

}  // namespace

[[VELMORA_IFMA]] void first_round(std::span<const G1Affine> bases,
                                  std::span<const std::uint32_t> entries, std::span<G1Affine> buf,
                                  std::span<const std::uint32_t> start,
                                  std::span<std::uint32_t> len, const Fp* beta,
                                  std::vector<Fp>& den, std::vector<Fp>& prefix) {
    constexpr std::size_t kAhead = 8;
    const std::size_t groups = (pair_count(len) + 7) / 8;
    Differences diff{scratch(den, groups * kGroupBytes)};
    std::byte* inv = scratch(prefix, groups * kGroupBytes);
    std::optional<Endomorphism> endo;
    if (beta) endo.emplace(*beta);
    const std::size_t total = entries.size();
    for (std::size_t b = 0; b < len.size(); ++b) {
        const std::size_t s = start[b];
        for (std::uint32_t j = 0; j < len[b]; ++j) {
            if (s + j + kAhead < total) {
                // A point spans two or three cache lines: fetch all of them.
                const auto* ahead =
                    reinterpret_cast<const char*>(&bases[entries[s + j + kAhead] & kEntryIndex]);
                __builtin_prefetch(ahead);
                __builtin_prefetch(ahead + 64);
                __builtin_prefetch(ahead + sizeof(G1Affine) - 1);
            }
            const std::uint32_t e = entries[s + j];
            G1Affine& p = buf[s + j];
            p = bases[e & kEntryIndex];
            if (e & kEntryNeg) p.y = -p.y;
            if (endo) {
                if (e & kEntryEndo) endo->add(p.x);
            } else if (j & 1) {
                const G1Affine& q = buf[s + j - 1];
                if (plain(q, p)) diff.add(p.x - q.x);
            }
        }
    }
    if (endo) {  // the differences once every x is final
        endo->flush();
        add_differences(buf, start, len, diff);
    }
    invert_groups(diff.den, inv, diff.finish());
    add_pairs(buf, start, len, inv);
}

[[VELMORA_IFMA]] void reduce_buckets(std::span<G1Affine> buf, std::span<const std::uint32_t> start,
                                     std::span<std::uint32_t> len, std::vector<Fp>& den,
                                     std::vector<Fp>& prefix) {
    for (;;) {
        const std::size_t pairs = pair_count(len);
        if (pairs == 0) return;
        const std::size_t groups = (pairs + 7) / 8;
        Differences diff{scratch(den, groups * kGroupBytes)};
        std::byte* inv = scratch(prefix, groups * kGroupBytes);
        add_differences(buf, start, len, diff);
        invert_groups(diff.den, inv, diff.finish());
        add_pairs(buf, start, len, inv);
    }
}

[[VELMORA_IFMA]] void mul_lanes(std::span<const Wide, 8> a, std::span<const Wide, 8> b,
                                std::span<Wide, 8> out) {
    put_wide(mul(from_wide(a), from_wide(b)), out);
}

[[VELMORA_IFMA]] void canonical_lanes(std::span<const Wide, 8> a, std::span<Wide, 8> out) {
    put_wide(canonical(from_wide(a)), out);
}

[[VELMORA_IFMA]] void to_lanes(std::span<const Fp, 8> a, std::span<Wide, 8> out) {
    Words w;
    for (std::size_t l = 0; l < 8; ++l)
        w.put(l, a[l]);
    put_wide(w.lanes(), out);
}

[[VELMORA_IFMA]] void from_lanes(std::span<const Wide, 8> a, std::span<Fp, 8> out) {
    Words w;
    w.set(from_wide(a));
    for (std::size_t l = 0; l < 8; ++l)
        out[l] = w.get(l);
}

#endif

}  // namespace velmora_bls12_381::detail::ifma
