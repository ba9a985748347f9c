#pragma once
// The BLS12-381 base field: a 381-bit prime, six 64-bit limbs in Montgomery form.
//
// Only public data passes through here (commitments and SRS points), but the arithmetic is
// branch-free anyway; inversion and square roots are fixed exponentiations.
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
// The product below on two carry chains (src/fp_adx.cpp).
FpLimbs mont_mul_adx(const FpLimbs& a, const FpLimbs& b);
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

[[gnu::always_inline]] constexpr FpLimbs mont_mul(const FpLimbs& a, const FpLimbs& b) {
#if defined(__x86_64__) && defined(__GNUC__)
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
    // An integer below 2^384, reduced modulo p.
    static constexpr Fp from_limbs(const FpLimbs& v) {
        return from_mont(detail::mont_mul(v, detail::kR2));
    }
    static constexpr Fp from_hex(std::string_view text) {
        return from_limbs(detail::parse_hex(text));
    }
    // 48 big-endian bytes that must already be below p.
    static std::optional<Fp> from_bytes_be(std::span<const std::uint8_t, 48> bytes);

    constexpr FpLimbs to_limbs() const { return detail::mont_mul(v_, FpLimbs{1, 0, 0, 0, 0, 0}); }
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

    // this^e for a public exponent.
    Fp pow(const FpLimbs& e) const;
    // Inverse by Fermat (zero maps to zero).
    Fp inverse() const;
    // The square root (p = 3 mod 4, so a^((p+1)/4)), or nullopt for non-squares.
    std::optional<Fp> sqrt() const;

    // a when the mask is all ones, b when it is zero, without a branch.
    [[gnu::always_inline]] static constexpr Fp select(std::uint64_t mask, const Fp& a,
                                                      const Fp& b) {
        return from_mont(detail::select6(mask, a.v_, b.v_));
    }

    constexpr bool is_zero() const { return (v_[0] | v_[1] | v_[2] | v_[3] | v_[4] | v_[5]) == 0; }
    friend constexpr bool operator==(const Fp& a, const Fp& b) { return a.v_ == b.v_; }
    // Whether the canonical integer exceeds (p-1)/2.
    bool is_lexicographically_largest() const;

  private:
    [[gnu::always_inline]] static constexpr Fp from_mont(const FpLimbs& v) {
        Fp f;
        f.v_ = v;
        return f;
    }
    FpLimbs v_{};
};

}  // namespace velmora_bls12_381
