#include "velmora_bls12_381/msm_fixed_base.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

#include "velmora_bls12_381/parallel.hpp"

#include "msm_buckets.hpp"
#include "msm_running_sums.hpp"

namespace velmora_bls12_381 {
namespace {

using u64 = std::uint64_t;
__extension__ typedef unsigned __int128 u128;

constexpr Scalar kOrder{0xffffffff00000001ULL, 0x53bda402fffe5bfeULL, 0x3339d80809a1d805ULL,
                        0x73eda753299d7d48ULL};
// lambda = z^2 - 1 for the curve parameter z: lambda^2 + lambda + 1 = r. Its top bit is set,
// which the division below relies on.
constexpr u64 kLambdaHi = 0xac45a4010001a402ULL;
constexpr u64 kLambdaLo = 0x00000000ffffffffULL;
constexpr u128 kLambda = (static_cast<u128>(kLambdaHi) << 64) | kLambdaLo;

// The cube root of unity beta with (beta x, y) = lambda * (x, y) on the prime subgroup: of the
// two, the one that agrees on the generator. Not inlined: under the sanitizers GCC has no
// registers left for the inlined field product in the caller.
[[gnu::noinline]] Fp endomorphism_beta() {
    static const Fp beta = [] {
        const Fp a = Fp::from_hex(
            "5f19672fdf76ce51ba69c6076a0f77eaddb3a93be6f89688de17d813620a00022e01fffffffefffe");
        const Fp b = Fp::from_hex(
            "1a0111ea397fe699ec02408663d4de85aa0d857d89759ad4897d29650fb85f9b409427eb4f49fffd8bfd"
            "00000000aaac");
        const std::array<u64, 2> lambda{kLambdaLo, kLambdaHi};
        const G1Affine expected = mul(G1::from_affine(generator()), lambda).to_affine();
        const G1Affine& g = generator();
        return expected == G1Affine{g.x * a, g.y, false} ? a : b;
    }();
    return beta;
}

bool at_least_order(const Scalar& k) {
    for (std::size_t i = 4; i-- > 0;)
        if (k[i] != kOrder[i]) return k[i] > kOrder[i];
    return true;
}

Scalar reduce(Scalar k) {
    while (at_least_order(k)) {  // at most twice below 2^256
        u64 borrow = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const u128 t = static_cast<u128>(k[i]) - kOrder[i] - borrow;
            k[i] = static_cast<u64>(t);
            borrow = static_cast<u64>(t >> 64) & 1;
        }
    }
    return k;
}

// q and k - q lambda for k < r, by two steps of schoolbook division with a normalised two-limb
// divisor: each estimated quotient digit is at most two too large.
void divide_by_lambda(const Scalar& k, u128& q, u128& rem) {
    u128 rm = (static_cast<u128>(k[3]) << 64) | k[2];  // below lambda since k < r
    std::array<u64, 2> digit{};
    for (std::size_t j = 2; j-- > 0;) {
        const u64 w2 = static_cast<u64>(rm >> 64), w1 = static_cast<u64>(rm), w0 = k[j];
        u64 qhat = w2 >= kLambdaHi ? ~u64{0} : static_cast<u64>(rm / kLambdaHi);
        // prod = qhat * lambda on three limbs.
        const u128 a = static_cast<u128>(qhat) * kLambdaLo;
        const u128 b = static_cast<u128>(qhat) * kLambdaHi;
        const u128 mid = (a >> 64) + static_cast<u64>(b);
        u64 p0 = static_cast<u64>(a), p1 = static_cast<u64>(mid);
        u64 p2 = static_cast<u64>(b >> 64) + static_cast<u64>(mid >> 64);
        auto above = [&] {
            if (p2 != w2) return p2 > w2;
            if (p1 != w1) return p1 > w1;
            return p0 > w0;
        };
        while (above()) {
            --qhat;
            const u128 s0 = static_cast<u128>(p0) - kLambdaLo;
            p0 = static_cast<u64>(s0);
            const u128 s1 = static_cast<u128>(p1) - kLambdaHi - (static_cast<u64>(s0 >> 64) & 1);
            p1 = static_cast<u64>(s1);
            p2 -= static_cast<u64>(s1 >> 64) & 1;
        }
        const u128 lo = (static_cast<u128>(w1) << 64 | w0) - (static_cast<u128>(p1) << 64 | p0);
        rm = lo;  // the difference is below lambda, so the top limb cancels
        digit[j] = qhat;
    }
    q = (static_cast<u128>(digit[1]) << 64) | digit[0];
    rem = rm;
}

struct Half {
    u128 mag = 0;
    bool neg = false;
};

// k = k1 + k2 * lambda (mod r) with |k1|, |k2| <= lambda / 2 + 1 < 2^127.
std::array<Half, 2> split(const Scalar& scalar) {
    u128 q = 0, rem = 0;
    divide_by_lambda(reduce(scalar), q, rem);
    const u128 half = kLambda >> 1;
    Half k1{rem, false};
    if (rem > half) {  // k1 = rem - lambda, one more lambda in k2
        k1 = Half{kLambda - rem, true};
        ++q;  // at most lambda + 1: k <= r - 1 = lambda^2 + lambda
    }
    Half k2{q, false};
    if (q > half) {
        // lambda^2 = -lambda - 1, so q lambda = -1 + (q - lambda - 1) lambda (mod r).
        k2 = Half{kLambda + 1 - q, true};
        if (k1.neg)
            ++k1.mag;
        else if (k1.mag == 0)
            k1 = Half{1, true};
        else
            --k1.mag;
    }
    return {k1, k2};
}

// Estimated cost in field products: 27 per bucket for the running sums, and ten per batched
// affine addition (six products, but the gathering, the subtractions and the inversions' share
// make it cost about that much, as measured on MSMs of 16384 and 49152 points).
constexpr double kAddCost = 10.0;
double fixed_cost(std::size_t m, unsigned c) {
    const double windows = (128 + c - 1) / c;
    return 2 * windows * kAddCost * static_cast<double>(m) +
           27.0 * static_cast<double>(1U << (c - 1));
}
double plain_cost(std::size_t m) {
    double best = 1e300;
    for (unsigned c = 2; c <= 16; ++c)
        best = std::min(best, (256.0 / c + 1) * (kAddCost * static_cast<double>(m) +
                                                 27.0 * static_cast<double>(1U << (c - 1))));
    return best;
}

// Bucket entries per gathering pass: the gathered points (104 bytes each) stay in the cache.
constexpr std::size_t kChunk = std::size_t{1} << 14;

G1 msm_serial(std::span<const G1Affine> points, std::size_t n, unsigned c, unsigned windows,
              std::size_t first, std::span<const Scalar> scalars) {
    const std::size_t buckets = std::size_t{1} << (c - 1);
    const std::int64_t half = std::int64_t{1} << (c - 1);
    const std::int64_t full = std::int64_t{1} << c;
    const u128 mask = (static_cast<u128>(1) << c) - 1;
    // Calls f(bucket, entry) for every nonzero signed digit of both halves of every scalar. A
    // counting pass sizes the buckets and a second one places the entries: splitting every
    // scalar twice costs less than the page faults of a list of them in between.
    auto for_each_digit = [&](auto&& f) {
        for (std::size_t i = 0; i < scalars.size(); ++i) {
            const auto halves = split(scalars[i]);
            for (std::size_t h = 0; h < 2; ++h) {
                std::int64_t carry = 0;
                for (unsigned j = 0; j < windows; ++j) {
                    const unsigned shift = j * c;
                    const u128 v = shift < 128 ? (halves[h].mag >> shift) & mask : 0;
                    std::int64_t d = static_cast<std::int64_t>(v) + carry;
                    carry = d >= half ? 1 : 0;  // never out of the top window: |k| < 2^127
                    d -= carry * full;
                    if (d == 0) continue;
                    const bool neg = (d < 0) != halves[h].neg;
                    const auto b = static_cast<std::uint32_t>((d < 0 ? -d : d) - 1);
                    const auto index = static_cast<std::uint32_t>(j * n + first + i);
                    f(b,
                      index | (neg ? detail::kEntryNeg : 0U) | (h == 1 ? detail::kEntryEndo : 0U));
                }
            }
        }
    };
    std::vector<std::uint32_t> len(buckets, 0);
    for_each_digit([&](std::uint32_t b, std::uint32_t) { ++len[b]; });
    // start[b] runs to the end of bucket b while the entries are placed, then back.
    std::vector<std::uint32_t> start(buckets);
    std::uint32_t off = 0;
    std::size_t widest = 0;
    for (std::size_t b = 0; b < buckets; ++b) {
        start[b] = off;
        off += len[b];
        widest = std::max<std::size_t>(widest, len[b]);
    }
    // Every entry is written below: no zero-filling first.
    const auto entry_store = std::make_unique_for_overwrite<std::uint32_t[]>(off);
    const std::span<std::uint32_t> entries(entry_store.get(), off);
    for_each_digit([&](std::uint32_t b, std::uint32_t e) { entries[start[b]++] = e; });
    for (std::size_t b = 0; b < buckets; ++b)
        start[b] -= len[b];

    // Buckets from the top down, a run of them at a time, their sums weighed as they come. A run
    // is one bucket or buckets of at most kChunk entries together, so one buffer holds them all.
    const Fp beta = endomorphism_beta();
    std::vector<G1Affine> buf(std::min<std::size_t>(off, std::max(kChunk, widest)));
    std::vector<std::uint32_t> rel;
    std::vector<Fp> den, prefix;
    den.reserve(buf.size() / 2);
    prefix.reserve(buf.size() / 2);
    detail::RunningSums sums(buckets, den, prefix);
    std::size_t hi = buckets;
    while (hi > 0) {
        std::size_t lo = hi - 1;
        const std::size_t end = start[hi - 1] + len[hi - 1];
        while (lo > 0 && end - start[lo - 1] <= kChunk)
            --lo;
        const std::size_t base = start[lo];
        rel.resize(hi - lo);
        for (std::size_t b = lo; b < hi; ++b)
            rel[b - lo] = start[b] - static_cast<std::uint32_t>(base);
        const auto run_len = std::span(len).subspan(lo, hi - lo);
        detail::first_round<true>(points, entries.subspan(base, end - base), buf, rel, run_len,
                                  beta, den, prefix);
        detail::reduce_buckets(buf, rel, run_len, den, prefix);
        for (std::size_t b = hi; b-- > lo;)
            sums.push(len[b] ? buf[rel[b - lo]] : G1Affine{});
        hi = lo;
    }
    return sums.finish();
}

}  // namespace

unsigned FixedBaseTable::default_window(std::size_t bases) {
    unsigned best_c = 4;
    double best = 1e300;
    for (unsigned c = 4; c <= 16; ++c) {
        const double cost = fixed_cost(std::max<std::size_t>(1, bases / 2), c);
        if (cost < best) {
            best = cost;
            best_c = c;
        }
    }
    return best_c;
}

std::optional<FixedBaseTable> FixedBaseTable::from_points(std::size_t bases, unsigned window,
                                                          std::vector<G1Affine> points) {
    if (bases > kMaxBases || window < 4 || window > 16 ||
        points.size() != bases * windows_for(window))
        return std::nullopt;
    FixedBaseTable t;
    t.n_ = bases;
    t.c_ = window;
    t.windows_ = windows_for(window);
    t.points_ = std::move(points);
    return t;
}

std::optional<FixedBaseTable> FixedBaseTable::build(std::span<const G1Affine> bases,
                                                    unsigned threads, unsigned window) {
    if (bases.size() > kMaxBases || (window != 0 && (window < 4 || window > 16)))
        return std::nullopt;
    FixedBaseTable t;
    t.n_ = bases.size();
    t.c_ = window == 0 ? default_window(t.n_) : window;
    t.windows_ = windows_for(t.c_);
    t.points_.resize(t.n_ * t.windows_);
    G1Affine* table = t.points_.data();
    std::copy(bases.begin(), bases.end(), table);
    // Each slice doubles its bases through the windows in Jacobian form, a few hundred bases
    // at a time, and turns each batch affine with one inversion.
    constexpr std::size_t kBatch = 512;
    const std::size_t n = t.n_;
    const unsigned c = t.c_, windows = t.windows_;
    parallel_for(n, thread_count(threads), [&](std::size_t begin, std::size_t end, std::size_t) {
        std::vector<G1> jac;
        for (std::size_t b0 = begin; b0 < end; b0 += kBatch) {
            const std::size_t b1 = std::min(end, b0 + kBatch);
            const std::size_t m = b1 - b0;
            jac.resize(m * (windows - 1));
            for (std::size_t i = 0; i < m; ++i) {
                G1 p = G1::from_affine(bases[b0 + i]);
                for (unsigned j = 1; j < windows; ++j) {
                    for (unsigned s = 0; s < c; ++s)
                        p = dbl(p);
                    jac[(j - 1) * m + i] = p;
                }
            }
            const auto affine = to_affine(jac);
            for (unsigned j = 1; j < windows; ++j)
                std::copy_n(affine.begin() + static_cast<std::ptrdiff_t>((j - 1) * m), m,
                            table + j * n + b0);
        }
    });
    return t;
}

G1 msm(const FixedBaseTable& table, std::span<const Scalar> scalars, unsigned threads) {
    const std::size_t m = std::min(scalars.size(), table.n_);
    scalars = scalars.first(m);
    if (m == 0) return G1::identity();
    const std::span<const G1Affine> points(table.points_);
    const unsigned parts = static_cast<unsigned>(
        std::min<std::size_t>(thread_count(threads), std::max<std::size_t>(1, m / 256)));
    // Few scalars for the table's window: the bucket sums would outweigh the saved additions.
    if (plain_cost((m + parts - 1) / parts) < fixed_cost((m + parts - 1) / parts, table.c_))
        return msm(points.first(m), scalars, threads);
    std::vector<G1> partial(parts);
    parallel_for(m, parts, [&](std::size_t begin, std::size_t end, std::size_t part) {
        partial[part] = msm_serial(points, table.n_, table.c_, table.windows_, begin,
                                   scalars.subspan(begin, end - begin));
    });
    G1 total = G1::identity();
    for (const G1& p : partial)
        total = add(total, p);
    return total;
}

}  // namespace velmora_bls12_381
