#pragma once
// The BLS12-381 base field: a 381-bit prime, six 64-bit limbs in Montgomery form.
//
// Only public data passes through here (commitments and SRS points), but the arithmetic is
// branch-free anyway; inversion and square roots are fixed exponentiations.
//
// Errors: none; operations are total. Thread: plain values; the CPU-feature check runs once at
// start-up. Secrets: none (see above); elements are not wiped.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

namespace velmora_bls12_381 {

using FpLimbs = std::array<std::uint64_t, 6>;

namespace detail {

using u64 = std::uint64_t;
__extension__ typedef unsigned __int128 u128;

// Parses a hexadecimal constant at compile time.
constexpr FpLimbs parse_hex(std::string_view text) {
    FpLimbs out{};
    std::size_t bit = 0;
    for (std::size_t i = text.size(); i-- > 0;) {
        char c = text[i];
        u64 v = c >= 'a' ? static_cast<u64>(c - 'a' + 10) : static_cast<u64>(c - '0');
        out[bit / 64] |= v << (bit % 64);
        bit += 4;
    }
    return out;
}

inline constexpr FpLimbs kModulus = parse_hex(
    "1a0111ea397fe69a4b1ba7b6434bacd764774b84f38512bf6730d2a0f6b0f6241eabfffeb153ffffb9feffffffffaa"
    "ab");

[[gnu::always_inline]] constexpr u64 sub6(FpLimbs& out, const FpLimbs& a, const FpLimbs& b) {
#if defined(__x86_64__)
    if
        !consteval {
            unsigned long long r[6];
            unsigned char c = 0;
            for (std::size_t i = 0; i < 6; ++i)
                c = _subborrow_u64(c, a[i], b[i], &r[i]);
            out = FpLimbs{r[0], r[1], r[2], r[3], r[4], r[5]};
            return c;
        }
#endif
    u64 borrow = 0;
    for (std::size_t i = 0; i < 6; ++i) {
        u128 t = static_cast<u128>(a[i]) - b[i] - borrow;
        out[i] = static_cast<u64>(t);
        borrow = static_cast<u64>(t >> 64) & 1;
    }
    return borrow;
}

[[gnu::always_inline]] constexpr u64 add6(FpLimbs& out, const FpLimbs& a, const FpLimbs& b) {
#if defined(__x86_64__)
    if
        !consteval {
            unsigned long long r[6];
            unsigned char c = 0;
            for (std::size_t i = 0; i < 6; ++i)
                c = _addcarry_u64(c, a[i], b[i], &r[i]);
            out = FpLimbs{r[0], r[1], r[2], r[3], r[4], r[5]};
            return c;
        }
#endif
    u64 carry = 0;
    for (std::size_t i = 0; i < 6; ++i) {
        u128 t = static_cast<u128>(a[i]) + b[i] + carry;
        out[i] = static_cast<u64>(t);
        carry = static_cast<u64>(t >> 64);
    }
    return carry;
}

// Keeps a when the mask is all ones, b when it is zero.
[[gnu::always_inline]] constexpr FpLimbs select6(u64 mask, const FpLimbs& a, const FpLimbs& b) {
    FpLimbs out{};
    for (std::size_t i = 0; i < 6; ++i)
        out[i] = (a[i] & mask) | (b[i] & ~mask);
    return out;
}

// -p^-1 mod 2^64.
constexpr u64 compute_inv() {
    u64 inv = 1;
    for (int i = 0; i < 7; ++i)
        inv *= 2 - kModulus[0] * inv;
    return ~inv + 1;
}
inline constexpr u64 kInv = compute_inv();

// 2^k mod p, by doubling (constants only).
constexpr FpLimbs pow2_mod(int k) {
    FpLimbs x{1, 0, 0, 0, 0, 0};
    for (int i = 0; i < k; ++i) {
        FpLimbs d{};
        u64 carry = add6(d, x, x);
        FpLimbs s{};
        u64 borrow = sub6(s, d, kModulus);
        x = (carry || !borrow) ? s : d;
    }
    return x;
}
inline constexpr FpLimbs kR1 = pow2_mod(384);
inline constexpr FpLimbs kR2 = pow2_mod(768);

#if defined(__x86_64__) && defined(__GNUC__)
// Whether the CPU has MULX and ADCX/ADOX (checked once at start-up).
inline const bool cpu_has_adx = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("adx") && __builtin_cpu_supports("bmi2");
}();
// The product below on two carry chains, inlined: it is most of a multi-scalar multiplication's
// time, and a call per product cost a tenth of that.
// One row of the interleaved Montgomery product: t += a * b_i, then t += q * p with
// q = t0 * inv, on two independent carry chains (CF and OF). T0 is zero afterwards.
#define VELMORA_FP_ROW(BI, T0, T1, T2, T3, T4, T5, T6) \
    "movq " BI                                         \
    ", %%rdx\n\t"                                      \
    "xorl %%eax, %%eax\n\t"                            \
    "mulxq %[a0], %%r8, %%r9\n\t"                      \
    "adcxq %%r8, " T0                                  \
    "\n\t"                                             \
    "adoxq %%r9, " T1                                  \
    "\n\t"                                             \
    "mulxq %[a1], %%r8, %%r9\n\t"                      \
    "adcxq %%r8, " T1                                  \
    "\n\t"                                             \
    "adoxq %%r9, " T2                                  \
    "\n\t"                                             \
    "mulxq %[a2], %%r8, %%r9\n\t"                      \
    "adcxq %%r8, " T2                                  \
    "\n\t"                                             \
    "adoxq %%r9, " T3                                  \
    "\n\t"                                             \
    "mulxq %[a3], %%r8, %%r9\n\t"                      \
    "adcxq %%r8, " T3                                  \
    "\n\t"                                             \
    "adoxq %%r9, " T4                                  \
    "\n\t"                                             \
    "mulxq %[a4], %%r8, %%r9\n\t"                      \
    "adcxq %%r8, " T4                                  \
    "\n\t"                                             \
    "adoxq %%r9, " T5                                  \
    "\n\t"                                             \
    "mulxq %[a5], %%r8, %%r9\n\t"                      \
    "adcxq %%r8, " T5                                  \
    "\n\t"                                             \
    "adoxq %%r9, " T6                                  \
    "\n\t"                                             \
    "adcxq %%rax, " T6                                 \
    "\n\t"                                             \
    "movq " T0                                         \
    ", %%rdx\n\t"                                      \
    "imulq %[inv], %%rdx\n\t"                          \
    "xorl %%eax, %%eax\n\t"                            \
    "mulxq %[m0], %%r8, %%r9\n\t"                      \
    "adcxq %%r8, " T0                                  \
    "\n\t"                                             \
    "adoxq %%r9, " T1                                  \
    "\n\t"                                             \
    "mulxq %[m1], %%r8, %%r9\n\t"                      \
    "adcxq %%r8, " T1                                  \
    "\n\t"                                             \
    "adoxq %%r9, " T2                                  \
    "\n\t"                                             \
    "mulxq %[m2], %%r8, %%r9\n\t"                      \
    "adcxq %%r8, " T2                                  \
    "\n\t"                                             \
    "adoxq %%r9, " T3                                  \
    "\n\t"                                             \
    "mulxq %[m3], %%r8, %%r9\n\t"                      \
    "adcxq %%r8, " T3                                  \
    "\n\t"                                             \
    "adoxq %%r9, " T4                                  \
    "\n\t"                                             \
    "mulxq %[m4], %%r8, %%r9\n\t"                      \
    "adcxq %%r8, " T4                                  \
    "\n\t"                                             \
    "adoxq %%r9, " T5                                  \
    "\n\t"                                             \
    "mulxq %[m5], %%r8, %%r9\n\t"                      \
    "adcxq %%r8, " T5                                  \
    "\n\t"                                             \
    "adoxq %%r9, " T6                                  \
    "\n\t"                                             \
    "adcxq %%rax, " T6 "\n\t"

// The running sum stays below 2^447 (t < 2p, a * b_i < p * 2^64), so seven limbs never overflow
// and each row's result (T1..T6) is below 2p. A row leaves its T0 at zero, which becomes the next
// row's T6: seven registers rotate. One subtraction of p, kept by conditional moves when it does
// not borrow, ends the product inside the block. The limbs of a and b are memory operands, which
// need no registers of their own (twelve in all) but the two pointers they are named through:
// through std::array's operator[], a build at -Og would keep each limb's address in a register.
[[gnu::always_inline]] inline FpLimbs mont_mul_adx(const FpLimbs& a, const FpLimbs& b) {
    u64 t0, t1, t2, t3, t4, t5, t6, spare;
    const u64* pa = a.data();
    const u64* pb = b.data();
    asm("xorq %[t0], %[t0]\n\t"
        "xorq %[t1], %[t1]\n\t"
        "xorq %[t2], %[t2]\n\t"
        "xorq %[t3], %[t3]\n\t"
        "xorq %[t4], %[t4]\n\t"
        "xorq %[t5], %[t5]\n\t"
        "xorq %[t6], %[t6]\n\t"
        VELMORA_FP_ROW("%[b0]", "%[t0]", "%[t1]", "%[t2]", "%[t3]", "%[t4]", "%[t5]", "%[t6]")
        "xorq %[t0], %[t0]\n\t"
        VELMORA_FP_ROW("%[b1]", "%[t1]", "%[t2]", "%[t3]", "%[t4]", "%[t5]", "%[t6]", "%[t0]")
        "xorq %[t1], %[t1]\n\t"
        VELMORA_FP_ROW("%[b2]", "%[t2]", "%[t3]", "%[t4]", "%[t5]", "%[t6]", "%[t0]", "%[t1]")
        "xorq %[t2], %[t2]\n\t"
        VELMORA_FP_ROW("%[b3]", "%[t3]", "%[t4]", "%[t5]", "%[t6]", "%[t0]", "%[t1]", "%[t2]")
        "xorq %[t3], %[t3]\n\t"
        VELMORA_FP_ROW("%[b4]", "%[t4]", "%[t5]", "%[t6]", "%[t0]", "%[t1]", "%[t2]", "%[t3]")
        "xorq %[t4], %[t4]\n\t"
        VELMORA_FP_ROW("%[b5]", "%[t5]", "%[t6]", "%[t0]", "%[t1]", "%[t2]", "%[t3]", "%[t4]")
        // t = (t6, t0, t1, t2, t3, t4); t - p into the free registers, kept unless it borrowed.
        "movq %[t6], %%r8\n\t"
        "subq %[m0], %%r8\n\t"
        "movq %[t0], %%r9\n\t"
        "sbbq %[m1], %%r9\n\t"
        "movq %[t1], %%rax\n\t"
        "sbbq %[m2], %%rax\n\t"
        "movq %[t2], %%rdx\n\t"
        "sbbq %[m3], %%rdx\n\t"
        "movq %[t3], %[t5]\n\t"
        "sbbq %[m4], %[t5]\n\t"
        "movq %[t4], %[spare]\n\t"
        "sbbq %[m5], %[spare]\n\t"
        "cmovaeq %%r8, %[t6]\n\t"
        "cmovaeq %%r9, %[t0]\n\t"
        "cmovaeq %%rax, %[t1]\n\t"
        "cmovaeq %%rdx, %[t2]\n\t"
        "cmovaeq %[t5], %[t3]\n\t"
        "cmovaeq %[spare], %[t4]\n\t"
        : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4),
          [t5] "=&r"(t5), [t6] "=&r"(t6), [spare] "=&r"(spare)
        : [a0] "m"(pa[0]), [a1] "m"(pa[1]), [a2] "m"(pa[2]), [a3] "m"(pa[3]), [a4] "m"(pa[4]),
          [a5] "m"(pa[5]), [b0] "m"(pb[0]), [b1] "m"(pb[1]), [b2] "m"(pb[2]), [b3] "m"(pb[3]),
          [b4] "m"(pb[4]), [b5] "m"(pb[5]), [m0] "m"(kModulus[0]), [m1] "m"(kModulus[1]),
          [m2] "m"(kModulus[2]), [m3] "m"(kModulus[3]), [m4] "m"(kModulus[4]),
          [m5] "m"(kModulus[5]), [inv] "m"(kInv)
        : "rax", "rdx", "r8", "r9", "cc");
    return FpLimbs{t6, t0, t1, t2, t3, t4};
}
#undef VELMORA_FP_ROW
#endif

// Montgomery product a*b/2^384 mod p. The top limb of p is below 2^62, so the running sum fits
// six limbs plus a small carry that the next row absorbs.
[[gnu::always_inline]] constexpr FpLimbs mont_mul_portable(const FpLimbs& a, const FpLimbs& b) {
    FpLimbs t{};
    for (std::size_t i = 0; i < 6; ++i) {
        u64 carry = 0;
        for (std::size_t j = 0; j < 6; ++j) {
            u128 s = static_cast<u128>(a[j]) * b[i] + t[j] + carry;
            t[j] = static_cast<u64>(s);
            carry = static_cast<u64>(s >> 64);
        }
        const u64 top = carry;
        const u64 m = t[0] * kInv;
        u128 s = static_cast<u128>(m) * kModulus[0] + t[0];
        carry = static_cast<u64>(s >> 64);
        for (std::size_t j = 1; j < 6; ++j) {
            s = static_cast<u128>(m) * kModulus[j] + t[j] + carry;
            t[j - 1] = static_cast<u64>(s);
            carry = static_cast<u64>(s >> 64);
        }
        t[5] = top + carry;
    }
    FpLimbs s{};
    u64 borrow = sub6(s, t, kModulus);
    return select6(u64{0} - borrow, t, s);
}

// The address sanitizer takes registers of its own, and inlined into large functions the
// assembly product may find too few: the sanitizer build, which checks memory handling, takes
// the portable product. So does an unoptimised build, where every memory operand of the assembly
// takes an address register of its own.
[[gnu::always_inline]] constexpr FpLimbs mont_mul(const FpLimbs& a, const FpLimbs& b) {
#if defined(__x86_64__) && defined(__GNUC__) && defined(__OPTIMIZE__) && \
    !defined(__SANITIZE_ADDRESS__)
    if
        !consteval {
            if (cpu_has_adx) return mont_mul_adx(a, b);
        }
#endif
    return mont_mul_portable(a, b);
}

}  // namespace detail

class Fp {
  public:
    constexpr Fp() = default;

    static constexpr Fp zero() { return Fp(); }
    static constexpr Fp one() { return from_mont(detail::kR1); }
    static constexpr Fp from_u64(std::uint64_t v) { return from_limbs(FpLimbs{v, 0, 0, 0, 0, 0}); }
    // An integer below 2^384, reduced modulo p. The product below takes factors below p, so
    // v is brought below p first (2^384 < 5p: four conditional subtractions, no branch).
    static constexpr Fp from_limbs(const FpLimbs& v) {
        FpLimbs r = v;
        for (int i = 0; i < 4; ++i) {
            FpLimbs d{};
            const detail::u64 borrow = detail::sub6(d, r, detail::kModulus);
            r = detail::select6(detail::u64{0} - borrow, r, d);
        }
        return from_below_p(r);
    }
    static constexpr Fp from_hex(std::string_view text) {
        return from_limbs(detail::parse_hex(text));
    }
    // Returns: the element of 48 big-endian bytes, or nullopt unless they are below p.
    static std::optional<Fp> from_bytes_be(std::span<const std::uint8_t, 48> bytes);

    constexpr FpLimbs to_limbs() const { return detail::mont_mul(v_, FpLimbs{1, 0, 0, 0, 0, 0}); }
    // Returns: the canonical integer as 48 big-endian bytes.
    std::array<std::uint8_t, 48> to_bytes_be() const;

    [[gnu::always_inline]] friend constexpr Fp operator+(const Fp& a, const Fp& b) {
        FpLimbs s{};
        detail::add6(s, a.v_, b.v_);  // no carry: both are below p < 2^382
        FpLimbs d{};
        detail::u64 borrow = detail::sub6(d, s, detail::kModulus);
        return from_mont(detail::select6(detail::u64{0} - borrow, s, d));
    }
    [[gnu::always_inline]] friend constexpr Fp operator-(const Fp& a, const Fp& b) {
        FpLimbs d{};
        detail::u64 borrow = detail::sub6(d, a.v_, b.v_);
        FpLimbs fixed{};
        detail::add6(fixed, d, detail::kModulus);
        return from_mont(detail::select6(detail::u64{0} - borrow, fixed, d));
    }
    [[gnu::always_inline]] constexpr Fp operator-() const { return zero() - *this; }
    [[gnu::always_inline]] friend constexpr Fp operator*(const Fp& a, const Fp& b) {
        return from_mont(detail::mont_mul(a.v_, b.v_));
    }
    Fp& operator+=(const Fp& o) { return *this = *this + o; }
    Fp& operator-=(const Fp& o) { return *this = *this - o; }
    Fp& operator*=(const Fp& o) { return *this = *this * o; }
    [[gnu::always_inline]] constexpr Fp square() const { return *this * *this; }
    [[gnu::always_inline]] constexpr Fp doubled() const { return *this + *this; }

    // Returns: this^e for a public exponent.
    Fp pow(const FpLimbs& e) const;
    // Returns: the inverse by Fermat (zero maps to zero).
    Fp inverse() const;
    // Returns: the square root (p = 3 mod 4, so a^((p+1)/4)), or nullopt for non-squares.
    std::optional<Fp> sqrt() const;

    // a when the mask is all ones, b when it is zero, without a branch.
    [[gnu::always_inline]] static constexpr Fp select(std::uint64_t mask, const Fp& a,
                                                      const Fp& b) {
        return from_mont(detail::select6(mask, a.v_, b.v_));
    }

    constexpr bool is_zero() const { return (v_[0] | v_[1] | v_[2] | v_[3] | v_[4] | v_[5]) == 0; }
    // Limb by limb without a library call: the MSM compares coordinates per addition.
    friend constexpr bool operator==(const Fp& a, const Fp& b) {
        detail::u64 diff = 0;
        for (std::size_t i = 0; i < 6; ++i)
            diff |= a.v_[i] ^ b.v_[i];
        return diff == 0;
    }
    // Returns: whether the canonical integer exceeds (p-1)/2.
    bool is_lexicographically_largest() const;

  private:
    // An integer already below p.
    static constexpr Fp from_below_p(const FpLimbs& v) {
        return from_mont(detail::mont_mul(v, detail::kR2));
    }
    [[gnu::always_inline]] static constexpr Fp from_mont(const FpLimbs& v) {
        Fp f;
        f.v_ = v;
        return f;
    }
    FpLimbs v_{};
};

}  // namespace velmora_bls12_381
