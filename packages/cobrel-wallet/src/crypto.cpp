/*
 * Implements the P-256 key operations on OpenSSL's EC and BIGNUM calls. Each public function
 * builds its own group with p256(), checks a 32-byte secret through secret_number, and holds every
 * OpenSSL object in a unique_ptr whose deleter frees it, so every early return releases what was
 * allocated. p256_from_sr25519_scalar only hashes and validates, returning the hash bytes
 * unchanged as the secret; the public-key and ECDH functions then work on such a secret, and ECDH
 * also on a peer point checked the same way p256_is_uncompressed_point checks one.
 */
#include "velmora_wallet/crypto.hpp"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>

#include <cstdlib>
#include <memory>

#include "velmora_blake2b/blake2b.hpp"

namespace velmora_wallet::crypto {
namespace {

struct GroupFree {
    void operator()(EC_GROUP* g) const { EC_GROUP_free(g); }
};
struct PointFree {
    void operator()(EC_POINT* p) const { EC_POINT_free(p); }
};
// The secret numbers are held in Bn, so BN_clear_free wipes them before their memory is released.
struct BnClearFree {
    void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
struct CtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Group = std::unique_ptr<EC_GROUP, GroupFree>;
using Point = std::unique_ptr<EC_POINT, PointFree>;
using Bn = std::unique_ptr<BIGNUM, BnClearFree>;
using Ctx = std::unique_ptr<BN_CTX, CtxFree>;

// The secret as a number, or a description of why it is not a P-256 secret.
std::expected<Bn, std::string> secret_number(const EC_GROUP* group,
                                             std::span<const std::uint8_t, 32> secret) {
    // Allocated on OpenSSL's secure heap; BN_bin2bn reads the bytes big-endian, so 31 zero bytes
    // followed by 0x01 give the number 1.
    Bn number(BN_secure_new());
    if (!number || !BN_bin2bn(secret.data(), static_cast<int>(secret.size()), number.get())) {
        return std::unexpected("out of memory");
    }
    // Marks the secret for the constant-time code paths of the later point multiplications.
    BN_set_flags(number.get(), BN_FLG_CONSTTIME);
    if (BN_is_zero(number.get())) return std::unexpected("scalar is zero");
    // Valid secrets are exactly 1 to order minus 1; a value at or above the order is rejected
    // rather than reduced, so an out-of-range input never silently becomes another key.
    if (BN_cmp(number.get(), EC_GROUP_get0_order(group)) >= 0) {
        return std::unexpected("scalar is not below the group order");
    }
    return number;
}

// A fresh group per call; null when the library cannot build the curve, which callers report as
// "curve unavailable" or Failed.
Group p256() {
    return Group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
}

}  // namespace

std::expected<velmora_secret::SecretArray<32>, std::string> p256_from_sr25519_scalar(
    std::span<const std::uint8_t, 32> scalar) {
    velmora_secret::SecretArray<32> h;
    // h has a 32-byte span, so this is BLAKE2b-256 with an empty key; h is already the big-endian
    // secret, and a hash outside the valid range is an error with no retry.
    velmora_blake2b::blake2b(h.span(), {}, scalar);
    Group group = p256();
    if (!group) return std::unexpected("P-256 scalar derivation failed: curve unavailable");
    // The number serves only for the range check and is wiped when it goes out of scope.
    auto number = secret_number(group.get(), h.span());
    if (!number) return std::unexpected("P-256 scalar derivation failed: " + number.error());
    // The secret's 32 big-endian bytes are h itself.
    return h;
}

std::expected<std::array<std::uint8_t, 65>, std::string> p256_public_key(
    std::span<const std::uint8_t, 32> secret) {
    Group group = p256();
    if (!group) return std::unexpected("curve unavailable");
    auto number = secret_number(group.get(), secret);
    if (!number) return std::unexpected(number.error());
    Ctx ctx(BN_CTX_secure_new());
    Point point(EC_POINT_new(group.get()));
    if (!ctx || !point) return std::unexpected("out of memory");
    // A null point and a non-null first scalar make this number times the generator; for the
    // secret 1 the result is the generator itself.
    if (!EC_POINT_mul(group.get(), point.get(), number->get(), nullptr, nullptr, ctx.get())) {
        return std::unexpected("point multiplication failed");
    }
    std::array<std::uint8_t, 65> out{};
    // point2oct returns the count of bytes written, so anything other than 65 is treated as
    // failure.
    if (EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, out.data(),
                           out.size(), ctx.get()) != out.size()) {
        return std::unexpected("point encoding failed");
    }
    return out;
}

bool p256_is_uncompressed_point(std::span<const std::uint8_t, 65> point) {
    // Checked before decoding so that compressed or hybrid encodings are refused even when the
    // library would accept them.
    if (point[0] != 0x04) return false;
    Group group = p256();
    // With no group, decoded stays null and the point is reported as invalid.
    Point decoded(group ? EC_POINT_new(group.get()) : nullptr);
    if (!decoded) return false;
    // oct2point refuses coordinates that are not below p and points that are not on the curve.
    const bool ok =
        EC_POINT_oct2point(group.get(), decoded.get(), point.data(), point.size(), nullptr) == 1;
    // Drops the errors a rejected point leaves in the thread's OpenSSL error queue, so later calls
    // do not see them.
    ERR_clear_error();
    return ok;
}

std::expected<velmora_secret::SecretArray<32>, P256EcdhError> p256_ecdh_x(
    std::span<const std::uint8_t, 32> secret, std::span<const std::uint8_t, 65> peer) {
    Group group = p256();
    if (!group) return std::unexpected(P256EcdhError::Failed);
    auto number = secret_number(group.get(), secret);
    if (!number) return std::unexpected(P256EcdhError::InvalidSecret);
    Ctx ctx(BN_CTX_secure_new());
    Point peer_point(EC_POINT_new(group.get()));
    Point shared(EC_POINT_new(group.get()));
    Bn x(BN_secure_new());
    if (!ctx || !peer_point || !shared || !x) return std::unexpected(P256EcdhError::Failed);
    // A peer without the 0x04 prefix or off the curve is InvalidPeer, kept apart from library
    // failures.
    if (peer[0] != 0x04 || EC_POINT_oct2point(group.get(), peer_point.get(), peer.data(),
                                              peer.size(), ctx.get()) != 1) {
        ERR_clear_error();
        return std::unexpected(P256EcdhError::InvalidPeer);
    }
    // out is a wiping buffer; on any failure below it is discarded and wiped.
    velmora_secret::SecretArray<32> out;
    // The secret goes in the point-scalar slot, giving secret times peer; only x is taken, and
    // BN_bn2binpad left-pads it so an x of 0x01 comes out as 31 zeros then 0x01.
    if (!EC_POINT_mul(group.get(), shared.get(), nullptr, peer_point.get(), number->get(),
                      ctx.get()) ||
        !EC_POINT_get_affine_coordinates(group.get(), shared.get(), x.get(), nullptr, ctx.get()) ||
        BN_bn2binpad(x.get(), out.data(), 32) != 32) {
        ERR_clear_error();
        return std::unexpected(P256EcdhError::Failed);
    }
    return out;
}

}  // namespace velmora_wallet::crypto
