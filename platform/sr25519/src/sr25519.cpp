#include "velmora_sr25519/sr25519.hpp"

#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ristretto.hpp"
#include "velmora_blake2b/blake2b.hpp"
#include "velmora_scale/scale.hpp"
#include "velmora_secret/declassify.hpp"
#include "velmora_secret/fatal.hpp"
#include "velmora_secret/random.hpp"
#include "velmora_sr25519/transcript.hpp"

namespace velmora_sr25519 {

namespace {

using velmora_secret::SecretArray;

using velmora_secret::ensure_sodium;

// True when the 32 little-endian bytes are below the group order l.
bool scalar_is_canonical(std::span<const std::uint8_t, 32> s) {
    std::array<std::uint8_t, 64> wide{};
    std::copy(s.begin(), s.end(), wide.begin());
    std::array<std::uint8_t, 32> reduced;
    crypto_core_ristretto255_scalar_reduce(reduced.data(), wide.data());
    // Compared in constant time: the scalar of a secret key passes through here.
    const bool same = sodium_memcmp(reduced.data(), s.data(), 32) == 0;
    velmora_secret::wipe(wide);
    velmora_secret::wipe(reduced);
    return same;
}

// Constant time over the bytes; whether they are all zero is then acted on openly (a zero nonce
// is drawn again, a zero key refused), so that one bit is public.
bool is_zero(std::span<const std::uint8_t> bytes) {
    std::uint8_t acc = 0;
    for (std::uint8_t b : bytes)
        acc |= b;
    velmora_secret::declassify(&acc, sizeof acc);
    return acc == 0;
}

// scalar * B; the scalar is reduced and non-zero, so libsodium cannot refuse it.
PublicKey base_mul(std::span<const std::uint8_t, 32> scalar) {
    PublicKey point;
    int rc = crypto_scalarmult_ristretto255_base(point.data(), scalar.data());
    velmora_secret::declassify(&rc, sizeof rc);  // fails only for an identity result
    if (rc != 0) {
        velmora_secret::fatal("sr25519",
                              "ristretto255 base multiplication refused a reduced scalar");
    }
    return point;
}

void commit_point(Transcript& t, std::string_view label, std::span<const std::uint8_t, 32> p) {
    t.append_message(label, p);
}

// The transcript that binds context and message. Its start is the same for every signature in
// the usual context: that state is built once and copied.
Transcript signing_transcript(std::string_view context, std::span<const std::uint8_t> message) {
    static const Transcript substrate = [] {
        Transcript t("SigningContext");
        t.append_message("", bytes_of("substrate"));
        return t;
    }();
    Transcript t = substrate;
    if (context != "substrate") {
        t = Transcript("SigningContext");
        t.append_message("", bytes_of(context));
    }
    t.append_message("sign-bytes", message);
    return t;
}

// The challenge scalar k of a signature.
std::array<std::uint8_t, 32> challenge_scalar(Transcript& t, std::string_view label) {
    std::array<std::uint8_t, 64> wide;
    t.challenge_bytes(label, wide);
    std::array<std::uint8_t, 32> k;
    crypto_core_ristretto255_scalar_reduce(k.data(), wide.data());
    return k;
}

}  // namespace

Keypair Keypair::from_mini_secret(std::span<const std::uint8_t, 32> mini) {
    ensure_sodium();
    SecretArray<64> h;
    if (crypto_hash_sha512(h.data(), mini.data(), mini.size()) != 0) {
        velmora_secret::fatal("sr25519", "SHA-512 failed");
    }
    h[0] &= 248;
    h[31] &= 63;
    h[31] |= 64;
    // Divide the clamped value by the cofactor: a right shift by 3 of the little-endian number.
    // The result lies in [2^251, 2^252), below l, so it is already reduced.
    std::uint8_t carry = 0;
    for (int i = 31; i >= 0; --i) {
        const std::uint8_t low = h[i] & 7;
        h[i] = static_cast<std::uint8_t>((h[i] >> 3) | carry);
        carry = static_cast<std::uint8_t>(low << 5);
    }
    Keypair pair;
    pair.secret_ = std::move(h);
    pair.public_ = base_mul(std::span<const std::uint8_t, 32>(pair.secret_.data(), 32));
    return pair;
}

std::optional<Keypair> Keypair::from_secret_bytes(std::span<const std::uint8_t, 64> canonical) {
    ensure_sodium();
    const std::span<const std::uint8_t, 32> scalar = canonical.first<32>();
    if (!scalar_is_canonical(scalar) || is_zero(scalar)) return std::nullopt;
    Keypair pair;
    pair.secret_ = SecretArray<64>(canonical);
    pair.public_ = base_mul(scalar);
    return pair;
}

Keypair Keypair::clone() const {
    Keypair pair;
    pair.secret_ = secret_.clone();
    pair.public_ = public_;
    return pair;
}

Signature Keypair::sign(std::span<const std::uint8_t> message, std::string_view context) const {
    ensure_sodium();
    const auto scalar = std::span<const std::uint8_t, 32>(secret_.data(), 32);
    const auto nonce = std::span<const std::uint8_t, 32>(secret_.data() + 32, 32);

    Transcript t = signing_transcript(context, message);
    t.append_message("proto-name", bytes_of("Schnorr-sig"));
    commit_point(t, "sign:pk", public_);

    SecretArray<64> wide;
    SecretArray<32> r;
    auto rng = t.build_rng().rekey_with_witness_bytes("signing", nonce).finalize();
    rng.fill_bytes(wide.span());
    crypto_core_ristretto255_scalar_reduce(r.data(), wide.data());
    // r is zero with probability 2^-252; draw again rather than publish s = k * scalar.
    while (is_zero(r.span())) {
        rng.fill_bytes(wide.span());
        crypto_core_ristretto255_scalar_reduce(r.data(), wide.data());
    }
    const PublicKey big_r = base_mul(r.span());
    commit_point(t, "sign:R", big_r);
    const auto k = challenge_scalar(t, "sign:c");

    SecretArray<32> s;
    crypto_core_ristretto255_scalar_mul(s.data(), k.data(), scalar.data());
    crypto_core_ristretto255_scalar_add(s.data(), s.data(), r.data());

    Signature signature;
    std::copy(big_r.begin(), big_r.end(), signature.begin());
    std::copy(s.span().begin(), s.span().end(), signature.begin() + 32);
    signature[63] |= 0x80;
    return signature;
}

bool verify(std::span<const std::uint8_t, 32> public_key, std::span<const std::uint8_t> message,
            std::span<const std::uint8_t, 64> signature, std::string_view context) {
    // Only public data below: variable time is fine.
    ensure_sodium();
    if ((signature[63] & 0x80) == 0) return false;
    std::array<std::uint8_t, 32> s;
    std::copy(signature.begin() + 32, signature.end(), s.begin());
    s[31] &= 0x7f;
    if (!scalar_is_canonical(s)) return false;
    const auto big_r = signature.first<32>();
    const auto a = detail::ristretto_decode(public_key);
    // The identity is no key: any R = s * B would pass for it.
    if (!a || is_zero(public_key)) return false;

    Transcript t = signing_transcript(context, message);
    t.append_message("proto-name", bytes_of("Schnorr-sig"));
    commit_point(t, "sign:pk", public_key);
    commit_point(t, "sign:R", big_r);
    const auto k = challenge_scalar(t, "sign:c");
    // k = 0 would make the key irrelevant (probability 2^-252).
    if (is_zero(k)) return false;

    // R must encode s * B - k * A. Encodings are canonical, so comparing bytes also refuses an R
    // that is no valid encoding.
    const auto expected =
        detail::ristretto_encode(detail::double_scalar_mul_vartime(k, detail::edwards_neg(*a), s));
    return std::ranges::equal(expected, big_r);
}

ChainCode junction_chain_code(std::span<const std::uint8_t> scale_encoded) {
    ChainCode code{};
    if (scale_encoded.size() > code.size()) {
        velmora_blake2b::blake2b(code, {}, scale_encoded);
    } else {
        std::copy(scale_encoded.begin(), scale_encoded.end(), code.begin());
    }
    return code;
}

ChainCode junction_chain_code(std::string_view text) {
    // A junction is a number when it reads as a u64 the way Substrate reads one: digits only,
    // after at most one leading '+'.
    std::string_view digits = text;
    if (digits.size() > 1 && digits.front() == '+') digits.remove_prefix(1);
    std::uint64_t number = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (!digits.empty() && ec == std::errc() && end == digits.data() + digits.size()) {
        std::array<std::uint8_t, 8> le;
        for (int i = 0; i < 8; ++i)
            le[i] = static_cast<std::uint8_t>(number >> (8 * i));
        return junction_chain_code(le);
    }
    // Any other text is SCALE-encoded as a string: compact length, then the bytes.
    std::vector<std::uint8_t> encoded;
    velmora_scale::put_text(encoded, text);
    return junction_chain_code(encoded);
}

Keypair derive_hard(const Keypair& parent, std::span<const std::uint8_t> junction_chain_code32) {
    const auto secret = parent.secret_bytes();
    Transcript t("SchnorrRistrettoHDKD");
    t.append_message("sign-bytes", std::span<const std::uint8_t>());
    t.append_message("chain-code", junction_chain_code32);
    t.append_message("secret-key", std::span<const std::uint8_t>(secret.data(), 32));
    SecretArray<32> mini;
    t.challenge_bytes("HDKD-hard", mini.span());
    return Keypair::from_mini_secret(mini.span());
}

SecretArray<32> mini_secret_from_entropy(std::span<const std::uint8_t> entropy,
                                         std::string_view password) {
    std::string salt = "mnemonic";
    salt.append(password);
    velmora_secret::WipeOnExit wipe_salt(salt);
    SecretArray<64> seed;
    if (PKCS5_PBKDF2_HMAC(
            reinterpret_cast<const char*>(entropy.data()), static_cast<int>(entropy.size()),
            reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
            2048, EVP_sha512(), 64, seed.data()) != 1) {
        velmora_secret::fatal("sr25519", "PBKDF2-HMAC-SHA512 failed");
    }
    return SecretArray<32>(std::span<const std::uint8_t, 32>(seed.data(), 32));
}

}  // namespace velmora_sr25519
