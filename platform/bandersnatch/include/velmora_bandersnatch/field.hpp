#pragma once
// Prime fields of four 64-bit limbs in Montgomery form: the Bandersnatch base field Fq (which is
// also the BLS12-381 scalar field) and the Bandersnatch scalar field Fr.
//
// Arithmetic is branch-free (secret scalars pass through it); square roots and anything marked
// "public" may take data-dependent time.
//
// Errors: none; operations are total (the inverse of zero is zero). Decoding a non-canonical
// value and the square root of a non-square return nullopt.
// Thread: values are plain; the square-root tables and the CPU-feature check are built once,
// thread-safely, on first use, then only read.
// Secrets: an element is a plain value with no wiping of its own; holders of secret scalars wipe
// them (velmora_secret::wipe, or SecretKey in vrf.hpp). Byte conversions wipe their temporaries.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include <velmora_secret/secret.hpp>

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

namespace velmora_bandersnatch {

using Limbs = std::array<std::uint64_t, 4>;

#define VELMORA_BS_INLINE [[gnu::always_inline]] inline

namespace detail {

using u64 = std::uint64_t;
__extension__ typedef unsigned __int128 u128;

// Parses a decimal constant at compile time (constants stay readable and checkable).
constexpr Limbs parse_decimal(std::string_view text) {
    Limbs out{};
    for (char ch : text) {
        u128 carry = static_cast<u64>(ch - '0');
        for (auto& limb : out) {
            u128 t = static_cast<u128>(limb) * 10 + carry;
            limb = static_cast<u64>(t);
            carry = t >> 64;
        }
    }
    return out;
}

// a - b; returns the borrow (0 or 1).
VELMORA_BS_INLINE constexpr u64 sub_limbs(Limbs& out, const Limbs& a, const Limbs& b) {
#if defined(__x86_64__)
    if
        !consteval {
            unsigned long long r0, r1, r2, r3;
            unsigned char c = _subborrow_u64(0, a[0], b[0], &r0);
            c = _subborrow_u64(c, a[1], b[1], &r1);
            c = _subborrow_u64(c, a[2], b[2], &r2);
            c = _subborrow_u64(c, a[3], b[3], &r3);
            out = Limbs{r0, r1, r2, r3};
            return c;
        }
#endif
    u64 borrow = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        u128 t = static_cast<u128>(a[i]) - b[i] - borrow;
        out[i] = static_cast<u64>(t);
        borrow = static_cast<u64>(t >> 64) & 1;
    }
    return borrow;
}

VELMORA_BS_INLINE constexpr u64 add_limbs(Limbs& out, const Limbs& a, const Limbs& b) {
#if defined(__x86_64__)
    if
        !consteval {
            unsigned long long r0, r1, r2, r3;
            unsigned char c = _addcarry_u64(0, a[0], b[0], &r0);
            c = _addcarry_u64(c, a[1], b[1], &r1);
            c = _addcarry_u64(c, a[2], b[2], &r2);
            c = _addcarry_u64(c, a[3], b[3], &r3);
            out = Limbs{r0, r1, r2, r3};
            return c;
        }
#endif
    u64 carry = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        u128 t = static_cast<u128>(a[i]) + b[i] + carry;
        out[i] = static_cast<u64>(t);
        carry = static_cast<u64>(t >> 64);
    }
    return carry;
}

// Keeps a when mask is all ones, b when it is zero.
VELMORA_BS_INLINE constexpr Limbs select_limbs(u64 mask, const Limbs& a, const Limbs& b) {
    Limbs out{};
    for (std::size_t i = 0; i < 4; ++i)
        out[i] = (a[i] & mask) | (b[i] & ~mask);
    return out;
}

// (2 * a) mod m for a < m, used only to derive constants.
constexpr Limbs double_mod(const Limbs& a, const Limbs& m) {
    Limbs d{};
    u64 carry = add_limbs(d, a, a);
    Limbs s{};
    u64 borrow = sub_limbs(s, d, m);
    return (carry || !borrow) ? s : d;
}

struct Params {
    Limbs modulus;
    u64 inv;   // -modulus^-1 mod 2^64
    Limbs r1;  // 2^256 mod m (one in Montgomery form)
    Limbs r2;  // 2^512 mod m
    Limbs r3;  // 2^768 mod m
};

constexpr Params make_params(const Limbs& m) {
    Params p{};
    p.modulus = m;
    u64 inv = 1;
    for (int i = 0; i < 6; ++i)
        inv *= 2 - m[0] * inv;  // Newton: inv = m[0]^-1 mod 2^64
    p.inv = ~inv + 1;
    Limbs x{1, 0, 0, 0};
    for (int i = 0; i < 768; ++i) {
        x = double_mod(x, m);
        if (i == 255) p.r1 = x;
        if (i == 511) p.r2 = x;
    }
    p.r3 = x;
    return p;
}

#if defined(__x86_64__) && defined(__GNUC__)
// Whether the CPU has MULX and ADCX/ADOX (checked once at start-up; until then the portable
// code runs).
inline const bool cpu_has_adx = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("adx") && __builtin_cpu_supports("bmi2");
}();

// One row of the interleaved Montgomery product: t += a * b_i, then t += q * m with
// q = t0 * inv, on two independent carry chains (CF and OF).
#define VELMORA_BS_ROW(BI, T0, T1, T2, T3, T4) \
    "movq " BI                                 \
    ", %%rdx\n\t"                              \
    "xorl %%eax, %%eax\n\t"                    \
    "mulxq %[a0], %%r8, %%r9\n\t"              \
    "adcxq %%r8, " T0                          \
    "\n\t"                                     \
    "adoxq %%r9, " T1                          \
    "\n\t"                                     \
    "mulxq %[a1], %%r8, %%r9\n\t"              \
    "adcxq %%r8, " T1                          \
    "\n\t"                                     \
    "adoxq %%r9, " T2                          \
    "\n\t"                                     \
    "mulxq %[a2], %%r8, %%r9\n\t"              \
    "adcxq %%r8, " T2                          \
    "\n\t"                                     \
    "adoxq %%r9, " T3                          \
    "\n\t"                                     \
    "mulxq %[a3], %%r8, %%r9\n\t"              \
    "adcxq %%r8, " T3                          \
    "\n\t"                                     \
    "adoxq %%r9, " T4                          \
    "\n\t"                                     \
    "adcxq %%rax, " T4                         \
    "\n\t"                                     \
    "movq " T0                                 \
    ", %%rdx\n\t"                              \
    "imulq %[inv], %%rdx\n\t"                  \
    "xorl %%eax, %%eax\n\t"                    \
    "mulxq %[m0], %%r8, %%r9\n\t"              \
    "adcxq %%r8, " T0                          \
    "\n\t"                                     \
    "adoxq %%r9, " T1                          \
    "\n\t"                                     \
    "mulxq %[m1], %%r8, %%r9\n\t"              \
    "adcxq %%r8, " T1                          \
    "\n\t"                                     \
    "adoxq %%r9, " T2                          \
    "\n\t"                                     \
    "mulxq %[m2], %%r8, %%r9\n\t"              \
    "adcxq %%r8, " T2                          \
    "\n\t"                                     \
    "adoxq %%r9, " T3                          \
    "\n\t"                                     \
    "mulxq %[m3], %%r8, %%r9\n\t"              \
    "adcxq %%r8, " T3                          \
    "\n\t"                                     \
    "adoxq %%r9, " T4                          \
    "\n\t"                                     \
    "adcxq %%rax, " T4 "\n\t"

// The same product as mont_mul below; every partial sum fits five limbs for the same reason. One
// subtraction of m, kept by conditional moves when it does not borrow, ends it inside the block.
VELMORA_BS_INLINE Limbs mont_mul_adx(const Limbs& a, const Limbs& b, const Params& p) {
    u64 t0, t1, t2, t3, t4, t5;
    // The limbs are named through one pointer per array: through std::array's operator[], a
    // build at -Og keeps each limb's address in a register of its own, more than are left.
    const u64* pa = a.data();
    const u64* pb = b.data();
    const u64* pm = p.modulus.data();
    asm("xorq %[t0], %[t0]\n\t"
        "xorq %[t1], %[t1]\n\t"
        "xorq %[t2], %[t2]\n\t"
        "xorq %[t3], %[t3]\n\t"
        "xorq %[t4], %[t4]\n\t"
        "xorq %[t5], %[t5]\n\t"
        VELMORA_BS_ROW("%[b0]", "%[t0]", "%[t1]", "%[t2]", "%[t3]", "%[t4]")
        VELMORA_BS_ROW("%[b1]", "%[t1]", "%[t2]", "%[t3]", "%[t4]", "%[t5]")
        "xorq %[t0], %[t0]\n\t"
        VELMORA_BS_ROW("%[b2]", "%[t2]", "%[t3]", "%[t4]", "%[t5]", "%[t0]")
        "xorq %[t1], %[t1]\n\t"
        VELMORA_BS_ROW("%[b3]", "%[t3]", "%[t4]", "%[t5]", "%[t0]", "%[t1]")
        // t = (t4, t5, t0, t1); t - m into the free registers, kept unless it borrowed.
        "movq %[t4], %%r8\n\t"
        "subq %[m0], %%r8\n\t"
        "movq %[t5], %%r9\n\t"
        "sbbq %[m1], %%r9\n\t"
        "movq %[t0], %%rax\n\t"
        "sbbq %[m2], %%rax\n\t"
        "movq %[t1], %%rdx\n\t"
        "sbbq %[m3], %%rdx\n\t"
        "cmovaeq %%r8, %[t4]\n\t"
        "cmovaeq %%r9, %[t5]\n\t"
        "cmovaeq %%rax, %[t0]\n\t"
        "cmovaeq %%rdx, %[t1]\n\t"
        : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4), [t5] "=&r"(t5)
        : [a0] "m"(pa[0]), [a1] "m"(pa[1]), [a2] "m"(pa[2]), [a3] "m"(pa[3]), [b0] "m"(pb[0]),
          [b1] "m"(pb[1]), [b2] "m"(pb[2]), [b3] "m"(pb[3]), [m0] "m"(pm[0]), [m1] "m"(pm[1]),
          [m2] "m"(pm[2]), [m3] "m"(pm[3]), [inv] "m"(p.inv)
        : "rax", "rdx", "r8", "r9", "cc");
    return Limbs{t4, t5, t0, t1};
}
#undef VELMORA_BS_ROW
#endif

// Montgomery product a*b/2^256 mod m for a < m and any 256-bit b. The partial sums stay below 2m,
// and m is below 2^255, so the running sum never needs a fifth limb.
VELMORA_BS_INLINE constexpr Limbs mont_mul_portable(const Limbs& a, const Limbs& b,
                                                    const Params& p) {
    Limbs t{};
    for (std::size_t i = 0; i < 4; ++i) {
        u128 acc = static_cast<u128>(a[0]) * b[i] + t[0];
        u64 hi = static_cast<u64>(acc >> 64);
        u64 lo = static_cast<u64>(acc);
        u64 q = lo * p.inv;
        u128 red = static_cast<u128>(q) * p.modulus[0] + lo;
        u64 rhi = static_cast<u64>(red >> 64);
        for (std::size_t j = 1; j < 4; ++j) {
            acc = static_cast<u128>(a[j]) * b[i] + t[j] + hi;
            hi = static_cast<u64>(acc >> 64);
            red = static_cast<u128>(q) * p.modulus[j] + static_cast<u64>(acc) + rhi;
            rhi = static_cast<u64>(red >> 64);
            t[j - 1] = static_cast<u64>(red);
        }
        t[3] = hi + rhi;
    }
    Limbs s{};
    u64 borrow = sub_limbs(s, t, p.modulus);
    return select_limbs(u64{0} - borrow, t, s);
}

// An unoptimised build takes the portable product: there every memory operand of the assembly
// takes an address register of its own, more than are left.
VELMORA_BS_INLINE constexpr Limbs mont_mul(const Limbs& a, const Limbs& b, const Params& p) {
#if defined(__x86_64__) && defined(__GNUC__) && defined(__OPTIMIZE__)
    if
        !consteval {
            if (cpu_has_adx) return mont_mul_adx(a, b, p);
        }
#endif
    return mont_mul_portable(a, b, p);
}

}  // namespace detail

template <typename Tag>
class MontField {
  public:
    static constexpr detail::Params P = detail::make_params(Tag::modulus);

    constexpr MontField() = default;

    static constexpr MontField zero() { return MontField(); }
    static constexpr MontField one() { return from_mont(P.r1); }
    static constexpr MontField from_u64(std::uint64_t v) { return from_limbs(Limbs{v, 0, 0, 0}); }
    // Any 256-bit integer, reduced modulo m.
    static constexpr MontField from_limbs(const Limbs& v) {
        return from_mont(detail::mont_mul(P.r2, v, P));
    }
    static constexpr MontField from_decimal(std::string_view text) {
        return from_limbs(detail::parse_decimal(text));
    }
    // lo + hi * 2^256, reduced modulo m.
    static constexpr MontField from_wide(const Limbs& lo, const Limbs& hi) {
        return from_mont(detail::mont_mul(P.r2, lo, P)) + from_mont(detail::mont_mul(P.r3, hi, P));
    }
    // Little-endian integer of at most 64 bytes, reduced modulo m.
    static MontField from_bytes_le_mod(std::span<const std::uint8_t> bytes) {
        Limbs w[2]{};
        for (std::size_t i = 0; i < bytes.size() && i < 64; ++i)
            w[i / 32][(i % 32) / 8] |= static_cast<std::uint64_t>(bytes[i]) << (8 * (i % 8));
        MontField out = from_wide(w[0], w[1]);
        velmora_secret::wipe(w, sizeof(w));  // often a secret hash
        return out;
    }
    // Big-endian integer of at most 64 bytes, reduced modulo m.
    static MontField from_bytes_be_mod(std::span<const std::uint8_t> bytes) {
        std::array<std::uint8_t, 64> le{};
        const std::size_t n = bytes.size() < 64 ? bytes.size() : 64;
        for (std::size_t i = 0; i < n; ++i)
            le[i] = bytes[bytes.size() - 1 - i];
        MontField out = from_bytes_le_mod(std::span<const std::uint8_t>(le.data(), n));
        velmora_secret::wipe(le.data(), le.size());
        return out;
    }
    // 32 little-endian bytes that must already be below m.
    static std::optional<MontField> from_bytes_le_canonical(
        std::span<const std::uint8_t, 32> bytes) {
        Limbs v = limbs_from_le(bytes);
        Limbs tmp{};
        if (!detail::sub_limbs(tmp, v, P.modulus)) return std::nullopt;
        return from_limbs(v);
    }

    constexpr Limbs to_limbs() const { return detail::mont_mul(v_, Limbs{1, 0, 0, 0}, P); }
    std::array<std::uint8_t, 32> to_bytes_le() const {
        Limbs c = to_limbs();
        std::array<std::uint8_t, 32> out{};
        for (std::size_t i = 0; i < 32; ++i)
            out[i] = static_cast<std::uint8_t>(c[i / 8] >> (8 * (i % 8)));
        velmora_secret::wipe(c.data(), sizeof(c));
        return out;
    }

    VELMORA_BS_INLINE friend constexpr MontField operator+(const MontField& a, const MontField& b) {
        Limbs s{};
        detail::add_limbs(s, a.v_, b.v_);  // no carry: both are below m < 2^255
        Limbs d{};
        detail::u64 borrow = detail::sub_limbs(d, s, P.modulus);
        return from_mont(detail::select_limbs(detail::u64{0} - borrow, s, d));
    }
    VELMORA_BS_INLINE friend constexpr MontField operator-(const MontField& a, const MontField& b) {
        Limbs d{};
        detail::u64 borrow = detail::sub_limbs(d, a.v_, b.v_);
        Limbs fixed{};
        detail::add_limbs(fixed, d, P.modulus);
        return from_mont(detail::select_limbs(detail::u64{0} - borrow, fixed, d));
    }
    VELMORA_BS_INLINE constexpr MontField operator-() const { return zero() - *this; }
    VELMORA_BS_INLINE friend constexpr MontField operator*(const MontField& a, const MontField& b) {
        return from_mont(detail::mont_mul(a.v_, b.v_, P));
    }
    MontField& operator+=(const MontField& o) { return *this = *this + o; }
    MontField& operator-=(const MontField& o) { return *this = *this - o; }
    MontField& operator*=(const MontField& o) { return *this = *this * o; }
    VELMORA_BS_INLINE constexpr MontField square() const { return *this * *this; }
    VELMORA_BS_INLINE constexpr MontField doubled() const { return *this + *this; }

    // Fixed-schedule exponentiation (the exponent is public; the base may be secret).
    constexpr MontField pow(const Limbs& e) const {
        std::array<MontField, 16> table{};
        table[0] = one();
        for (std::size_t i = 1; i < 16; ++i)
            table[i] = table[i - 1] * *this;
        auto nibble = [&e](int i) {
            return static_cast<unsigned>(e[static_cast<std::size_t>(i) / 16] >> (4 * (i % 16))) &
                   15U;
        };
        int top = 63;  // leading zero nibbles of the (public) exponent cost nothing
        while (top > 0 && nibble(top) == 0)
            --top;
        MontField acc = table[nibble(top)];
        for (int i = top - 1; i >= 0; --i) {
            for (int k = 0; k < 4; ++k)
                acc = acc.square();
            acc = acc * table[nibble(i)];
        }
        return acc;
    }
    // Inverse by Fermat (zero maps to zero).
    constexpr MontField inverse() const {
        Limbs e{};
        detail::sub_limbs(e, P.modulus, Limbs{2, 0, 0, 0});
        return pow(e);
    }

    constexpr bool is_zero() const { return (v_[0] | v_[1] | v_[2] | v_[3]) == 0; }
    // All ones when zero, else zero; for branch-free selection.
    constexpr std::uint64_t zero_mask() const {
        std::uint64_t x = v_[0] | v_[1] | v_[2] | v_[3];
        return ((x | (~x + 1)) >> 63) - 1;
    }
    friend constexpr bool operator==(const MontField& a, const MontField& b) {
        return a.v_ == b.v_;
    }
    VELMORA_BS_INLINE static constexpr MontField select(std::uint64_t mask, const MontField& a,
                                                        const MontField& b) {
        return from_mont(detail::select_limbs(mask, a.v_, b.v_));
    }
    // Parity of the canonical integer (sgn0).
    bool is_odd() const { return (to_limbs()[0] & 1) != 0; }
    // Whether the canonical integer exceeds (m-1)/2.
    bool is_lexicographically_largest() const {
        Limbs c = to_limbs();
        Limbs half = half_modulus();
        Limbs tmp{};
        return detail::sub_limbs(tmp, half, c) != 0;
    }

    // Square root by Tonelli-Shanks (public data only); nullopt for non-squares.
    std::optional<MontField> sqrt() const { return sqrt_with_power(pow(sqrt_exponent())); }
    // The exponent (t-1)/2, where m - 1 = 2^s * t with t odd.
    static const Limbs& sqrt_exponent() { return sqrt_consts().t_minus_1_half; }
    // The square root given w = this^((t-1)/2), for callers that derive w from a related value.
    // Returns: a root (zero for zero), or nullopt for a non-square.
    std::optional<MontField> sqrt_with_power(const MontField& w) const;
    // The square root of a non-zero a given x = a^((t+1)/2) and w = a^((t-1)/2).
    // Returns: a root, or nullopt for a non-square.
    static std::optional<MontField> sqrt_from_powers(const MontField& x, const MontField& w);
    // u^((t-1)/2) * v^(-(t+1)/2) for v != 0, by one exponentiation: times v it is (u/v)^((t-1)/2),
    // times u it is (u/v)^((t+1)/2), so the root of a ratio needs no inversion.
    // Returns: that power (public data only: variable time).
    static MontField ratio_power(const MontField& u, const MontField& v);

  private:
    VELMORA_BS_INLINE static constexpr MontField from_mont(const Limbs& v) {
        MontField f;
        f.v_ = v;
        return f;
    }
    static constexpr Limbs half_modulus() {
        Limbs h = P.modulus;
        for (std::size_t i = 0; i < 4; ++i)
            h[i] = (h[i] >> 1) | (i < 3 ? h[i + 1] << 63 : 0);
        return h;
    }
    static Limbs limbs_from_le(std::span<const std::uint8_t, 32> bytes) {
        Limbs v{};
        for (std::size_t i = 0; i < 32; ++i)
            v[i / 8] |= static_cast<std::uint64_t>(bytes[i]) << (8 * (i % 8));
        return v;
    }

    struct SqrtConsts {
        unsigned s;
        Limbs t_minus_1_half;
        // root^(2^j) for j < s, where root = z^t for a non-residue z generates the 2-Sylow subgroup
        std::array<Limbs, 64> root_powers;  // Montgomery form
        // When 8 divides s, discrete logarithms in that subgroup are read off by bytes:
        // order_256[j] = h^j with h = root^(2^(s-8)), found through by_key (low limb -> j), and
        // neg_powers[m][j] = root^(-j * 2^(8m)).
        std::size_t chunks = 0;
        std::array<Limbs, 256> order_256{};
        std::array<std::pair<std::uint64_t, std::uint32_t>, 256> by_key{};
        std::vector<std::array<Limbs, 256>> neg_powers;
    };
    static std::optional<MontField> sqrt_by_chunks(const SqrtConsts& consts, const MontField& x,
                                                   const MontField& b);
    static const SqrtConsts& sqrt_consts();

    Limbs v_{};
};

template <typename Tag>
const typename MontField<Tag>::SqrtConsts& MontField<Tag>::sqrt_consts() {
    using F = MontField<Tag>;
    static const SqrtConsts consts = [] {
        SqrtConsts c{};
        Limbs t{};
        detail::sub_limbs(t, P.modulus, Limbs{1, 0, 0, 0});
        Limbs pm1_half = t;
        for (std::size_t i = 0; i < 4; ++i)
            pm1_half[i] = (t[i] >> 1) | (i < 3 ? t[i + 1] << 63 : 0);
        while ((t[0] & 1) == 0) {
            for (std::size_t i = 0; i < 4; ++i)
                t[i] = (t[i] >> 1) | (i < 3 ? t[i + 1] << 63 : 0);
            ++c.s;
        }
        Limbs tm1 = t;
        tm1[0] -= 1;  // t is odd
        for (std::size_t i = 0; i < 4; ++i)
            c.t_minus_1_half[i] = (tm1[i] >> 1) | (i < 3 ? tm1[i + 1] << 63 : 0);
        F z = F::from_u64(2);
        while (z.pow(pm1_half) == F::one())
            z += F::one();
        F root = z.pow(t);
        const F generator = root;
        for (unsigned j = 0; j < c.s && j < 64; ++j) {
            c.root_powers[j] = root.v_;
            root = root.square();
        }
        if (c.s >= 8 && c.s <= 64 && c.s % 8 == 0) {
            c.chunks = c.s / 8;
            F h = from_mont(c.root_powers[c.s - 8]);
            F acc = F::one();
            for (std::uint32_t j = 0; j < 256; ++j) {
                c.order_256[j] = acc.v_;
                c.by_key[j] = {acc.v_[0], j};
                acc *= h;
            }
            std::sort(c.by_key.begin(), c.by_key.end());
            F inv = generator.inverse();  // root^(-1), then root^(-2^(8m)) for each row
            c.neg_powers.resize(c.chunks);
            for (std::size_t m = 0; m < c.chunks; ++m) {
                F v = F::one();
                for (std::size_t j = 0; j < 256; ++j) {
                    c.neg_powers[m][j] = v.v_;
                    v *= inv;
                }
                inv = v;  // inv^256
            }
        }
        return c;
    }();
    return consts;
}

template <typename Tag>
std::optional<MontField<Tag>> MontField<Tag>::sqrt_with_power(const MontField& w) const {
    if (is_zero()) return MontField::zero();
    return sqrt_from_powers(*this * w, w);
}

template <typename Tag>
MontField<Tag> MontField<Tag>::ratio_power(const MontField& u, const MontField& v) {
    using F = MontField<Tag>;
    const unsigned s = sqrt_consts().s;
    // v^(2^s - 1) by doubling runs of ones, then v^(2^(s+1) - 1); with v^(q-1) = 1 the product
    // below has v's exponent (2^(s+1) - 1)(t-1)/2 + 2^s - 1 = -(t+1)/2.
    F ones = v;
    unsigned bits = 1;
    while (bits * 2 <= s) {
        F shifted = ones;
        for (unsigned i = 0; i < bits; ++i)
            shifted = shifted.square();
        ones *= shifted;
        bits *= 2;
    }
    for (; bits < s; ++bits)
        ones = ones.square() * v;
    F v_wide = ones.square() * v;
    return (u * v_wide).pow(sqrt_exponent()) * ones;
}

template <typename Tag>
std::optional<MontField<Tag>> MontField<Tag>::sqrt_from_powers(const MontField& x_in,
                                                               const MontField& w) {
    using F = MontField<Tag>;
    const SqrtConsts& consts = sqrt_consts();
    F x = x_in;   // a^((t+1)/2)
    F b = x * w;  // a^t
    if (consts.chunks) return sqrt_by_chunks(consts, x, b);
    // Each step keeps z = root^(2^(s - m)), so the needed powers come from the table.
    unsigned m = consts.s;
    while (!(b == F::one())) {
        unsigned i = 0;
        F b2 = b;
        while (!(b2 == F::one())) {
            b2 = b2.square();
            ++i;
            if (i == m) return std::nullopt;
        }
        x *= from_mont(consts.root_powers[consts.s - i - 1]);
        b *= from_mont(consts.root_powers[consts.s - i]);
        m = i;
    }
    return x;
}

// b = a^t = root^e lies in the 2-Sylow subgroup; e is found a byte at a time, lowest first: with
// the bytes below chunk i removed, raising to 2^(8(n-1-i)) leaves h^(byte i). a is a square exactly
// when e is even, and then x * root^(-e/2) is its root.
template <typename Tag>
std::optional<MontField<Tag>> MontField<Tag>::sqrt_by_chunks(const SqrtConsts& consts,
                                                             const MontField& x,
                                                             const MontField& b) {
    using F = MontField<Tag>;
    const std::size_t n = consts.chunks;
    std::array<F, 8> b_pow{};  // b^(2^(8i))
    b_pow[0] = b;
    for (std::size_t i = 1; i < n; ++i) {
        F v = b_pow[i - 1];
        for (int k = 0; k < 8; ++k)
            v = v.square();
        b_pow[i] = v;
    }
    std::array<std::uint32_t, 8> digit{};
    std::uint64_t e = 0;
    for (std::size_t i = 0; i < n; ++i) {
        F y = b_pow[n - 1 - i];
        for (std::size_t k = 0; k < i; ++k)
            y *= from_mont(consts.neg_powers[k + n - 1 - i][digit[k]]);
        auto it = std::lower_bound(consts.by_key.begin(), consts.by_key.end(),
                                   std::pair<std::uint64_t, std::uint32_t>{y.v_[0], 0});
        while (it != consts.by_key.end() && it->first == y.v_[0] &&
               consts.order_256[it->second] != y.v_)
            ++it;
        if (it == consts.by_key.end() || it->first != y.v_[0])
            return std::nullopt;  // not in the subgroup
        digit[i] = it->second;
        e |= static_cast<std::uint64_t>(digit[i]) << (8 * i);
    }
    if (e & 1) return std::nullopt;
    const std::uint64_t half = e >> 1;
    F root = x;
    for (std::size_t m = 0; m < n; ++m)
        root *= from_mont(consts.neg_powers[m][(half >> (8 * m)) & 255]);
    return root;
}

struct FqTag {
    static constexpr Limbs modulus = detail::parse_decimal(
        "52435875175126190479447740508185965837690552500527637822603658699938581184513");
};
struct FrTag {
    static constexpr Limbs modulus = detail::parse_decimal(
        "13108968793781547619861935127046491459309155893440570251786403306729687672801");
};

// Base field of Bandersnatch = scalar field of BLS12-381.
using Fq = MontField<FqTag>;
// Scalar field of Bandersnatch (order of the prime subgroup).
using Fr = MontField<FrTag>;

}  // namespace velmora_bandersnatch
