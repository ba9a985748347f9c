#include "velmora_ed25519/ed25519.hpp"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <memory>
#include <new>

#include "velmora_secret/random.hpp"

namespace velmora_ed25519 {
namespace {

struct BnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
struct CtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// OpenSSL reports an exhausted heap as a null object; it reaches callers as any other
// allocation failure does, never as a verdict on the key or the signature.
template <typename T>
T* allocated(T* object) {
    if (object == nullptr) throw std::bad_alloc();
    return object;
}

Bn bn() {
    return Bn(allocated(BN_new()));
}

// p = 2^255 - 19 and d = -121665 / 121666 mod p: computed once, read-only afterwards.
struct Constants {
    Bn p = bn(), d = bn();
    Constants() {
        std::unique_ptr<BN_CTX, CtxFree> ctx(allocated(BN_CTX_new()));
        BN_one(p.get());
        BN_lshift(p.get(), p.get(), 255);
        BN_sub_word(p.get(), 19);
        Bn num = bn(), den = bn();
        BN_copy(num.get(), p.get());
        BN_sub_word(num.get(), 121665);
        BN_set_word(den.get(), 121666);
        BN_mod_inverse(den.get(), den.get(), p.get(), ctx.get());
        BN_mod_mul(d.get(), num.get(), den.get(), p.get(), ctx.get());
    }
};
const Constants& constants() {
    static const Constants c;
    return c;
}

// y from bits 0-254 (little-endian on the wire, big-endian for OpenSSL).
Bn read_y(std::span<const std::uint8_t, 32> key) {
    std::array<std::uint8_t, 32> be;
    std::reverse_copy(key.begin(), key.end(), be.begin());
    be[0] &= 0x7f;
    Bn y = bn();
    BN_bin2bn(be.data(), 32, y.get());
    return y;
}

}  // namespace

std::expected<void, std::string> decompress(std::span<const std::uint8_t, 32> key) {
    const auto& c = constants();
    std::unique_ptr<BN_CTX, CtxFree> ctx(allocated(BN_CTX_new()));
    Bn y = read_y(key), y2 = bn(), u = bn(), v = bn(), t = bn();
    BN_nnmod(y.get(), y.get(), c.p.get(), ctx.get());
    BN_mod_sqr(y2.get(), y.get(), c.p.get(), ctx.get());
    BN_one(t.get());
    BN_mod_sub(u.get(), y2.get(), t.get(), c.p.get(), ctx.get());  // y^2 - 1
    BN_mod_mul(v.get(), c.d.get(), y2.get(), c.p.get(), ctx.get());
    BN_mod_add(v.get(), v.get(), t.get(), c.p.get(), ctx.get());  // d y^2 + 1, never 0
    // x^2 = u / v has a root exactly when u v is 0 or a square (v is never 0, and u / v and
    // u v differ by the square v^2); the Legendre symbol tells, far cheaper than a power.
    BN_mod_mul(t.get(), u.get(), v.get(), c.p.get(), ctx.get());
    if (BN_kronecker(t.get(), c.p.get(), ctx.get()) >= 0) return {};
    return std::unexpected(std::string(kNotAPoint));
}

bool is_canonical(std::span<const std::uint8_t, 32> key) {
    const auto& c = constants();
    Bn y = read_y(key);
    if (BN_cmp(y.get(), c.p.get()) >= 0) return false;
    // x = 0 exactly when y = 1 or y = -1; a sign bit on it is a second encoding.
    Bn minus_one = bn();
    BN_copy(minus_one.get(), c.p.get());
    BN_sub_word(minus_one.get(), 1);
    const bool x_zero = BN_is_one(y.get()) || BN_cmp(y.get(), minus_one.get()) == 0;
    return !(x_zero && (key[31] & 0x80));
}

std::expected<void, VerifyError> verify(std::span<const std::uint8_t, 32> public_key,
                                        std::span<const std::uint8_t> message,
                                        std::span<const std::uint8_t, 64> signature) {
    // libsodium's verifier is the same equation with extra refusals (small-order keys and R,
    // non-canonical keys): what it accepts, the ordinary verification accepts too. It is the
    // fast path for honest signatures; everything it refuses is decided below.
    velmora_secret::ensure_sodium();
    if (crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                    public_key.data()) == 0)
        return {};
    if (!decompress(public_key)) return std::unexpected(VerifyError::KeyNotAPoint);
    // OpenSSL's verifier is the ordinary one: S < L, cofactorless equation, R compared as bytes.
    // Any 32 bytes make an Ed25519 key object here: a null one means the heap ran out.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        allocated(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), 32)),
        &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(allocated(EVP_MD_CTX_new()),
                                                               &EVP_MD_CTX_free);
    if (EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return std::unexpected(VerifyError::SignatureInvalid);
    if (EVP_DigestVerify(md.get(), signature.data(), 64, message.data(), message.size()) != 1) {
        ERR_clear_error();
        return std::unexpected(VerifyError::SignatureInvalid);
    }
    return {};
}

}  // namespace velmora_ed25519
