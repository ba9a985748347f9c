/*
 * Implements a Bandersnatch VRF with two proof styles: an IETF-style proof, and a Pedersen proof
 * that hides the public key behind a blinding term. It also provides the hashing these proofs rest
 * on. Inputs reach the curve through expand_message_xmd and hash_to_curve, which maps two field
 * elements with Elligator2 and multiplies the sum by the cofactor. Provers compute the output as
 * secret times input, derive deterministic nonces from the secret and the encoded input, and bind
 * every point through challenge. encode_batch shares one field inversion across all the points it
 * encodes, so provers and verifiers collect their points into arrays first.
 */
#include "velmora_bandersnatch/vrf.hpp"

#include <sodium.h>
#include <velmora_secret/fatal.hpp>
#include <velmora_secret/secret.hpp>

#include <cstring>
#include <vector>

namespace velmora_bandersnatch {
namespace {

using velmora_secret::wipe;

// Overwrites the whole object representation, sizeof(T) bytes, so it fits only values stored
// inline, such as field elements, byte arrays and hash states.
template <typename T>
void wipe_object(T& v) noexcept {
    wipe(&v, sizeof(T));
}

// Wipes a value when the scope ends.
template <typename T>
struct Wiped {
    // Holds only a reference, so the guarded value must outlive the guard. Declared after the
    // value, the guard is destroyed first at scope end, after any return value has already been
    // built from it.
    T& ref;
    ~Wiped() { wipe_object(ref); }
};

// Incremental SHA-512 whose update calls chain, so a whole hash input can be written as one
// expression. Copying is deleted, so the destructor wipes the only copy of the running state.
class Sha512 {
  public:
    Sha512() { crypto_hash_sha512_init(&state_); }
    ~Sha512() { wipe_object(state_); }
    Sha512(const Sha512&) = delete;
    Sha512& operator=(const Sha512&) = delete;
    Sha512& update(std::span<const std::uint8_t> data) {
        crypto_hash_sha512_update(&state_, data.data(), data.size());
        return *this;
    }
    Sha512& update(std::string_view text) {
        return update(std::span<const std::uint8_t>(
            reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
    Sha512& update_byte(std::uint8_t b) { return update(std::span<const std::uint8_t>(&b, 1)); }
    Hash64 finish() {
        Hash64 out;
        crypto_hash_sha512_final(&state_, out.data());
        return out;
    }

  private:
    crypto_hash_sha512_state state_;
};

constexpr std::string_view kH2cDst =
    "ECVRF_Bandersnatch_XMD:SHA-512_ELL2_RO_Bandersnatch_SHA-512_ELL2";
constexpr std::size_t kXmdZeroPad = 48;

std::span<const std::uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Montgomery-form constants of the Elligator2 map (B t^2 = s^3 + A s^2 + s) and Z.
struct Ell2 {
    Fq a_over_b;
    Fq inv_b_squared;
    Fq b;
    Fq z;
    Fq z_power;  // Z^((t-1)/2), for the shared square-root exponentiation
};

// Built once, on first call, as a function-local static. The inverse of B and the power of Z are
// computed there so that each map call only multiplies.
const Ell2& ell2() {
    static const Ell2 c = [] {
        Fq a = Fq::from_decimal(
            "29978822694968839326280996386011761570173833766074948509196803838190355340952");
        Fq b = Fq::from_decimal(
            "25465760566081946422412445027709227188579564747101592991722834452325077642517");
        Fq inv_b = b.inverse();
        Fq z = Fq::from_u64(5);
        return Ell2{a * inv_b, inv_b.square(), b, z, z.pow(Fq::sqrt_exponent())};
    }();
    return c;
}

// Elligator2 from u and x1 = n / d (n = -A/B, d = 1 + Z u^2, or 1 when that is zero). The root of
// g(x1) = num / d^3 is taken as a ratio, so nothing is inverted, and the point stays projective.
Point elligator2(const Fq& u, const Fq& n, const Fq& d) {
    const Ell2& k = ell2();
    Fq d2 = d.square();
    // With x1 = n/d, g(x1) = x1^3 + (A/B) x1^2 + x1/B^2. Multiplying by d^3 gives n (n^2 + (A/B) n
    // d + d^2/B^2), so num / den equals g(x1) without any division.
    Fq num = n * (n.square() + k.a_over_b * n * d + k.inv_b_squared * d2);
    Fq den = d2 * d;
    // g(x2) = Z u^2 g(x1), so when g(x1) is not a square, sqrt(g(x2)) = u sqrt(Z g(x1)), and the
    // exponentiation of the root can be shared: (Z a)^e = Z^e a^e.
    Fq wp = Fq::ratio_power(num, den);
    Fq w = wp * den;      // g(x1)^((t-1)/2)
    Fq x_pow = wp * num;  // g(x1)^((t+1)/2)
    Fq xn;
    Fq y;
    // A zero num means g(x1) is zero, whose root is zero. Otherwise a root exists only when g(x1)
    // is a square.
    auto y1 = num.is_zero() ? std::optional<Fq>(Fq::zero()) : Fq::sqrt_from_powers(x_pow, w);
    if (y1) {
        xn = n;
        // The branches pick opposite parities: an odd root for x1 and an even one for x2, which
        // fixes one of the two y values for each u.
        y = y1->is_odd() ? *y1 : -*y1;
    } else {
        xn = -n - k.a_over_b * d;  // x2 = -x1 - A/B over the same denominator
        auto r = Fq::sqrt_from_powers(k.z * k.z_power * x_pow, k.z_power * w);
        if (!r) return Point::identity();  // cannot happen: Z is not a square
        Fq y2 = u * *r;
        y = y2.is_odd() ? -y2 : y2;
    }
    // Montgomery (s, t) = (B x, B y) with s = sn / d; (v, w) = (s/t, (s-1)/(s+1)) over the common
    // denominator t d (sn + d).
    Fq sn = xn * k.b;
    Fq t = y * k.b;
    Fq td = t * d;
    Fq sp = sn + d;
    Fq sm = sn - d;
    Fq z = td * sp;
    // z is zero when t is zero or sn equals -d (s = -1), where the conversion to (v, w) would
    // divide by zero. Both cases return the identity.
    if (z.is_zero()) return Point::identity();
    // The fourth coordinate keeps X Y = Z T: (sn sp)(sm td) / (td sp) = sn sm.
    return Point{sn * sp, sm * td, z, sn * sm};
}

// Appends each encoding in order, with no separator or count.
void encode_points_into(Sha512& h, std::span<const Encoded> points) {
    for (const auto& p : points)
        h.update(p);
}

}  // namespace

void expand_message_xmd(std::span<const std::uint8_t> msg, std::span<const std::uint8_t> dst,
                        std::span<std::uint8_t> out) {
    const std::size_t len = out.size();
    // ell counts 64-byte blocks, rounded up: for len = 96, ell = 2.
    const std::size_t ell = (len + 63) / 64;
    // The construction encodes the output length in two bytes, the block counter and the dst
    // length in one each: anything else would loop forever or hash a truncated length.
    if (len == 0 || ell > 255 || dst.size() > 255)
        velmora_secret::fatal("bandersnatch", "expand_message_xmd output or dst size out of range");
    const std::uint8_t dst_len = static_cast<std::uint8_t>(dst.size());
    const std::array<std::uint8_t, kXmdZeroPad> zpad{};
    // The output length as two big-endian bytes, then a zero counter byte that only b0 uses.
    const std::array<std::uint8_t, 3> lib_str{static_cast<std::uint8_t>(len >> 8),
                                              static_cast<std::uint8_t>(len), 0};
    Hash64 b0 =
        Sha512().update(zpad).update(msg).update(lib_str).update(dst).update_byte(dst_len).finish();
    // b1 hashes b0 with counter 1. Each later block hashes b0 XOR the previous block, followed by
    // the next counter.
    Hash64 bi = Sha512().update(b0).update_byte(1).update(dst).update_byte(dst_len).finish();
    for (std::size_t i = 1;; ++i) {
        const std::size_t off = (i - 1) * 64;
        // Trace for len 96: i = 1 copies all 64 bytes of b1 at offset 0, and b2 is then computed.
        // i = 2 copies min(64, 32) = 32 bytes at offset 64 and stops, so no block past ell is
        // hashed.
        std::memcpy(out.data() + off, bi.data(), std::min<std::size_t>(64, len - off));
        if (i == ell) break;
        Hash64 mix;
        for (std::size_t j = 0; j < 64; ++j)
            mix[j] = b0[j] ^ bi[j];
        bi = Sha512()
                 .update(mix)
                 .update_byte(static_cast<std::uint8_t>(i + 1))
                 .update(dst)
                 .update_byte(dst_len)
                 .finish();
    }
}

Point hash_to_curve(std::span<const std::uint8_t> data) {
    // The 96 bytes give two 48-byte halves, each read big-endian and reduced modulo q into one
    // field element.
    std::array<std::uint8_t, 96> u;
    expand_message_xmd(data, as_bytes(kH2cDst), u);
    Fq u0 = Fq::from_bytes_be_mod(std::span<const std::uint8_t>(u.data(), 48));
    Fq u1 = Fq::from_bytes_be_mod(std::span<const std::uint8_t>(u.data() + 48, 48));
    const Ell2& k = ell2();
    const Fq n = -k.a_over_b;
    Fq den0 = Fq::one() + k.z * u0.square();
    Fq den1 = Fq::one() + k.z * u1.square();
    // When 1 + Z u^2 is zero, the denominator becomes 1, so x1 falls back to n / 1 = -A/B instead
    // of a division by zero.
    if (den0.is_zero()) den0 = Fq::one();  // x1 = -A/B
    if (den1.is_zero()) den1 = Fq::one();
    // The two halves are mapped independently and their points are added.
    Point q = add(elligator2(u0, n, den0), elligator2(u1, n, den1));
    return dbl(dbl(q));  // clear the cofactor 4
}

// Hashes the suite string, domain byte 0x03, the encoded output point and a trailing zero byte.
Hash64 output_hash(const Point& output) {
    return Sha512()
        .update(kSuiteString)
        .update_byte(0x03)
        .update(encode(output))
        .update_byte(0x00)
        .finish();
}

// Encodes each point as its affine y in little-endian bytes, setting the top bit of the last byte
// when x is lexicographically largest. out must hold at least points.size() entries. An empty
// batch returns at once.
void encode_batch(std::span<const Point> points, std::span<Encoded> out) {
    const std::size_t n = points.size();
    if (n == 0) return;
    std::vector<Fq> prefix(n);
    // prefix[i] holds the product z0..z(i-1), and acc ends as the product of every z. A single
    // zero z makes that product zero, and every zi is derived from it.
    Fq acc = Fq::one();
    for (std::size_t i = 0; i < n; ++i) {
        prefix[i] = acc;
        acc *= points[i].z;
    }
    Fq inv = acc.inverse();
    // Walking backward, inv is 1/(z0..zi) on entry. Multiplying by prefix[i] gives 1/zi, and
    // multiplying by zi leaves 1/(z0..z(i-1)) for the next step. For two points: i = 1 gives
    // z0/(z0 z1) = 1/z1 and inv becomes 1/z0; i = 0 then gives 1/z0.
    for (std::size_t i = n; i-- > 0;) {
        Fq zi = inv * prefix[i];
        inv *= points[i].z;
        Fq ax = points[i].x * zi;
        out[i] = (points[i].y * zi).to_bytes_le();
        if (ax.is_lexicographically_largest()) out[i][31] |= 0x80;
    }
}

// Reduces the SHA-512 digest of the seed modulo r. A zero result is replaced by one through select
// on the zero mask rather than a branch, so the key scalar is never zero.
SecretKey SecretKey::from_seed(std::span<const std::uint8_t> seed) {
    Hash64 h = Sha512().update(seed).finish();
    Fr s = Fr::from_bytes_le_mod(h);
    wipe_object(h);
    s = Fr::select(s.zero_mask(), Fr::one(), s);
    SecretKey key(s);
    wipe_object(s);
    return key;
}

// Accepts only canonical scalar encodings and returns nullopt for any other.
std::optional<SecretKey> SecretKey::from_scalar_bytes(std::span<const std::uint8_t, 32> bytes) {
    auto s = Fr::from_bytes_le_canonical(bytes);
    if (!s) return std::nullopt;
    SecretKey key(*s);
    wipe_object(*s);
    return key;
}

// Moves copy the scalar and wipe the source, so a moved-from key holds a wiped scalar.
// Self-assignment is skipped because it would wipe the only copy.
SecretKey::SecretKey(SecretKey&& other) noexcept : scalar_(other.scalar_) {
    wipe_object(other.scalar_);
}
SecretKey& SecretKey::operator=(SecretKey&& other) noexcept {
    if (this != &other) {
        scalar_ = other.scalar_;
        wipe_object(other.scalar_);
    }
    return *this;
}
SecretKey::~SecretKey() {
    wipe_object(scalar_);
}

PedersenOutput::~PedersenOutput() {
    wipe_object(blinding);
}

// Deterministic: the same secret and encoded input always give the same k. Only the upper 32 bytes
// of the secret's digest are hashed again, together with the input, and the 64-byte result is
// reduced modulo r.
Fr nonce(const Fr& secret, const Encoded& input) {
    auto sk_bytes = secret.to_bytes_le();
    Hash64 h1 = Sha512().update(sk_bytes).finish();
    Hash64 h2 =
        Sha512().update(std::span<const std::uint8_t>(h1.data() + 32, 32)).update(input).finish();
    Fr k = Fr::from_bytes_le_mod(h2);
    wipe_object(sk_bytes);
    wipe_object(h1);
    wipe_object(h2);
    return k;
}

// Hashes the suite string, domain byte 0x02, the encodings in the given order, ad and a zero byte.
// The first 32 digest bytes are then reduced big-endian modulo r. Prover and verifier must pass
// the same points in the same order.
Fr challenge(std::span<const Encoded> points, std::span<const std::uint8_t> ad) {
    Sha512 h;
    h.update(kSuiteString).update_byte(0x02);
    encode_points_into(h, points);
    Hash64 d = h.update(ad).update_byte(0x00).finish();
    return Fr::from_bytes_be_mod(std::span<const std::uint8_t>(d.data(), 32));
}

// Derives a blinding factor tied to the secret, the encoded input and ad under its own domain
// byte. The full 64-byte digest is reduced big-endian.
Fr pedersen_blinding(const Fr& secret, const Encoded& input, std::span<const std::uint8_t> ad) {
    auto sk_bytes = secret.to_bytes_le();
    Hash64 h = Sha512()
                   .update(kSuiteString)
                   .update_byte(0xCC)
                   .update(sk_bytes)
                   .update(input)
                   .update(ad)
                   .update_byte(0x00)
                   .finish();
    Fr b = Fr::from_bytes_be_mod(h);
    wipe_object(sk_bytes);
    wipe_object(h);
    return b;
}

IetfOutput ietf_prove(const SecretKey& sk, const Point& input, std::span<const std::uint8_t> ad) {
    const MulTable table = precompute(input);
    Point output = mul(table, sk.scalar());
    Point pk = sk.public_key();
    std::array<Encoded, 3> enc;
    const std::array<Point, 3> pts{pk, input, output};
    // pk, input and output are encoded in one batch. enc[1] seeds the nonce, and all three
    // encodings feed the challenge.
    encode_batch(pts, enc);
    Fr k = nonce(sk.scalar(), enc[1]);
    Wiped<Fr> wipe_k{k};
    const std::array<Point, 2> commit{mul_generator(k), mul(table, k)};
    // The challenge inputs are pk, I, O, k*G and k*I, the same order ietf_verify builds.
    std::array<Encoded, 5> all{enc[0], enc[1], enc[2], {}, {}};
    encode_batch(commit, std::span<Encoded>(all.data() + 3, 2));
    Fr c = challenge(all, ad);
    Fr s = k + c * sk.scalar();
    return IetfOutput{output, IetfProof{c, s}, enc[2]};
}

bool ietf_verify(const Point& public_key, const Point& input, const Point& output,
                 std::span<const std::uint8_t> ad, const IetfProof& proof) {
    Point u = sub(mul_generator(proof.s), mul(public_key, proof.c));
    Point v = sub(mul(input, proof.s), mul(output, proof.c));
    std::array<Encoded, 5> enc;
    const std::array<Point, 5> pts{public_key, input, output, u, v};
    encode_batch(pts, enc);
    return challenge(enc, ad) == proof.c;
}

PedersenOutput pedersen_prove(const SecretKey& sk, const Point& input,
                              std::span<const std::uint8_t> ad) {
    Point output = sk.output(input);
    std::array<Encoded, 2> io;
    const std::array<Point, 2> io_pts{input, output};
    encode_batch(io_pts, io);
    // k does not depend on ad, but kb is derived from b, which does, so kb changes with ad.
    Fr b = pedersen_blinding(sk.scalar(), io[0], ad);
    Fr k = nonce(sk.scalar(), io[0]);
    Fr kb = nonce(b, io[0]);
    Wiped<Fr> wipe_b{b}, wipe_k{k}, wipe_kb{kb};
    const Point& base = blinding_base();
    // pk_com = pk + b B hides the public key, while r and ok commit to k and kb on the bases used
    // below.
    Point pk_com = add(sk.public_key(), mul(base, b));
    Point r = add(mul_generator(k), mul(base, kb));
    Point ok = mul(input, k);
    std::array<Encoded, 3> enc;
    const std::array<Point, 3> pts{pk_com, r, ok};
    encode_batch(pts, enc);
    // The order pk_com, I, O, r, ok matches the array pedersen_verify hashes.
    const std::array<Encoded, 5> all{enc[0], io[0], io[1], enc[1], enc[2]};
    Fr c = challenge(all, ad);
    // The responses s = k + c x and sb = kb + c b make s G + sb B equal r + c pk_com. b is
    // returned in the output, whose destructor wipes it.
    PedersenOutput out{output, PedersenProof{pk_com, r, ok, k + c * sk.scalar(), kb + c * b}, b};
    return out;
}

bool pedersen_verify(const Point& input, const Point& output, std::span<const std::uint8_t> ad,
                     const PedersenProof& proof) {
    std::array<Encoded, 5> enc;
    const std::array<Point, 5> pts{proof.pk_com, input, output, proof.r, proof.ok};
    encode_batch(pts, enc);
    Fr c = challenge(enc, ad);
    // s*G + sb*B == R + c*pk_com, and s*I == Ok + c*O
    Point lhs1 = add(mul_generator(proof.s), mul(blinding_base(), proof.sb));
    Point rhs1 = add(proof.r, mul(proof.pk_com, c));
    Point lhs2 = mul(input, proof.s);
    Point rhs2 = add(proof.ok, mul(output, c));
    return equal(lhs1, rhs1) && equal(lhs2, rhs2);
}

}  // namespace velmora_bandersnatch
