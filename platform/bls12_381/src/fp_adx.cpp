/*
 * Computes the Montgomery product a * b * 2^-384 mod p of two six-limb field elements in one block
 * of x86-64 inline assembly, built only for GCC-compatible compilers on x86-64. The product and
 * the reduction are interleaved: each of six rows takes one limb of b, adds a * b_i into a
 * seven-limb window, then adds the multiple of the modulus that zeroes the window's lowest limb,
 * so the window slides up one limb per row. A final branch-free conditional subtraction brings the
 * result below p. The mulx, adcx and adox instructions need a CPU with BMI2 and ADX.
 */
#include "velmora_bls12_381/fp.hpp"

#if defined(__x86_64__) && defined(__GNUC__)

namespace velmora_bls12_381::detail {

// One row of the interleaved Montgomery product: t += a * b_i, then t += q * p with
// q = t0 * inv, on two independent carry chains (CF and OF). T0 is zero afterwards.
#define VELMORA_FP_ROW(BI, T0, T1, T2, T3, T4, T5, T6) \
    "movq " BI                                         \
    ", %%rdx\n\t"                                      \
    "xorl %%eax, %%eax\n\t"                            \
    "mulxq 0(%[a]), %%r8, %%r9\n\t"                    \
    "adcxq %%r8, " T0                                  \
    "\n\t"                                             \
    "adoxq %%r9, " T1                                  \
    "\n\t"                                             \
    "mulxq 8(%[a]), %%r8, %%r9\n\t"                    \
    "adcxq %%r8, " T1                                  \
    "\n\t"                                             \
    "adoxq %%r9, " T2                                  \
    "\n\t"                                             \
    "mulxq 16(%[a]), %%r8, %%r9\n\t"                   \
    "adcxq %%r8, " T2                                  \
    "\n\t"                                             \
    "adoxq %%r9, " T3                                  \
    "\n\t"                                             \
    "mulxq 24(%[a]), %%r8, %%r9\n\t"                   \
    "adcxq %%r8, " T3                                  \
    "\n\t"                                             \
    "adoxq %%r9, " T4                                  \
    "\n\t"                                             \
    "mulxq 32(%[a]), %%r8, %%r9\n\t"                   \
    "adcxq %%r8, " T4                                  \
    "\n\t"                                             \
    "adoxq %%r9, " T5                                  \
    "\n\t"                                             \
    "mulxq 40(%[a]), %%r8, %%r9\n\t"                   \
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
// and each row's result (T1..T6) is below 2p.
FpLimbs mont_mul_adx(const FpLimbs& a, const FpLimbs& b) {
    // Eight registers for a seven-limb window: each row leaves its lowest limb zero, and that
    // register, cleared again, becomes the top limb of the row after next, so the names rotate
    // instead of values being moved.
    u64 t0, t1, t2, t3, t4, t5, t6, t7;
    // For q = t0 * kInv to zero the low limb, kInv must be -p^-1 mod 2^64, since then t0 + q * p0
    // ≡ 0 mod 2^64. The outputs are early-clobber because they are written before a and b are last
    // read, so they must not share registers with those pointers; rax, rdx, r8 and r9 are scratch
    // for mulx and the zero carry, cc covers CF and OF, and memory is listed because the limbs of
    // a and b are read through pointers, not memory operands.
    asm("xorq %[t0], %[t0]\n\t"
        "xorq %[t1], %[t1]\n\t"
        "xorq %[t2], %[t2]\n\t"
        "xorq %[t3], %[t3]\n\t"
        "xorq %[t4], %[t4]\n\t"
        "xorq %[t5], %[t5]\n\t"
        "xorq %[t6], %[t6]\n\t"
        "xorq %[t7], %[t7]\n\t"
        VELMORA_FP_ROW("0(%[b])", "%[t0]", "%[t1]", "%[t2]", "%[t3]", "%[t4]", "%[t5]", "%[t6]")
        VELMORA_FP_ROW("8(%[b])", "%[t1]", "%[t2]", "%[t3]", "%[t4]", "%[t5]", "%[t6]", "%[t7]")
        "xorq %[t0], %[t0]\n\t"
        VELMORA_FP_ROW("16(%[b])", "%[t2]", "%[t3]", "%[t4]", "%[t5]", "%[t6]", "%[t7]", "%[t0]")
        "xorq %[t1], %[t1]\n\t"
        VELMORA_FP_ROW("24(%[b])", "%[t3]", "%[t4]", "%[t5]", "%[t6]", "%[t7]", "%[t0]", "%[t1]")
        "xorq %[t2], %[t2]\n\t"
        VELMORA_FP_ROW("32(%[b])", "%[t4]", "%[t5]", "%[t6]", "%[t7]", "%[t0]", "%[t1]", "%[t2]")
        "xorq %[t3], %[t3]\n\t"
        VELMORA_FP_ROW("40(%[b])", "%[t5]", "%[t6]", "%[t7]", "%[t0]", "%[t1]", "%[t2]", "%[t3]")
        : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4),
          [t5] "=&r"(t5), [t6] "=&r"(t6), [t7] "=&r"(t7)
        : [a] "r"(a.data()), [b] "r"(b.data()), [m0] "m"(kModulus[0]), [m1] "m"(kModulus[1]),
          [m2] "m"(kModulus[2]), [m3] "m"(kModulus[3]), [m4] "m"(kModulus[4]),
          [m5] "m"(kModulus[5]), [inv] "m"(kInv)
        : "rax", "rdx", "r8", "r9", "cc", "memory");
    // After the sixth row the window's upper six limbs, low to high, sit in t6, t7, t0, t1, t2, t3
    // (T1..T6 of that row), following the rotation.
    FpLimbs t{t6, t7, t0, t1, t2, t3};
    // t is below 2p, so one subtraction of p suffices; a borrow means t was already below p.
    FpLimbs s{};
    u64 borrow = sub6(s, t, kModulus);
    // u64{0} - borrow turns the borrow into an all-ones or all-zero mask, so select6 chooses
    // between t and s without a branch on the value. Example: t = p + 5 gives no borrow, mask 0
    // and the result s = 5.
    return select6(u64{0} - borrow, t, s);
}
#undef VELMORA_FP_ROW

}  // namespace velmora_bls12_381::detail

#endif
