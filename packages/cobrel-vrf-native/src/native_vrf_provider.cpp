/*
 * Implements the Bandersnatch VRF provider. Every operation rebuilds the secret key from the
 * entropy, and each VRF input is hashed to the curve from a fixed prefix followed by the context
 * or message bytes. sign writes a 96-byte IETF proof that verify_signature reads back at the same
 * offsets. create_proof finds the prover's index and reads the domain, thread and reference-string
 * settings. It then takes the prepared ring from the shared cache, or decodes, prepares and stores
 * it, and finally joins a Pedersen proof to the ring proof. Failing settings, bad members and
 * caught exceptions all come back as ProofCreation errors.
 */
#include "velmora_vrf_native/native_vrf_provider.hpp"

#include <velmora_bandersnatch/vrf.hpp>
#include <velmora_bls12_381/parallel.hpp>
#include <velmora_ring_proof/ring_proof.hpp>

#include <atomic>
#include <exception>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "ring_cache.hpp"
#include "ring_params.hpp"

namespace velmora_vrf_native {
namespace {

namespace vb = velmora_bandersnatch;
namespace rp = velmora_ring_proof;
using velmora_vrf::VrfError;

// Domain prefix of every VRF input made from a context or a message.
constexpr std::string_view kInputPrefix = "VerifiableBandersnatchVrfInput";

// No separator goes between prefix and data, so a context and a message with equal bytes hash to
// the same point.
vb::Point vrf_input(std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> buf(kInputPrefix.begin(), kInputPrefix.end());
    buf.insert(buf.end(), data.begin(), data.end());
    return vb::hash_to_curve(buf);
}

// Every ring member must be a valid key in the prime subgroup and not the identity. Decoding
// checks the subgroup, which costs a full multiplication per key: spread over the threads.
std::expected<std::vector<vb::Point>, std::string> decode_ring(
    std::span<const velmora_vrf::MemberKey> ring, unsigned threads) {
    // Both vectors are sized up front so each worker writes only its own indices and no lock is
    // needed.
    std::vector<vb::Point> points(ring.size());
    std::vector<std::string> errors(ring.size());
    std::atomic<bool> bad{false};
    velmora_bls12_381::parallel_for(ring.size(), velmora_bls12_381::thread_count(threads),
                                    [&](std::size_t begin, std::size_t end, std::size_t) {
                                        for (std::size_t i = begin; i < end; ++i) {
                                            vb::DecodeError why{};
                                            auto p = vb::decode(ring[i], &why);
                                            if (!p)
                                                errors[i] = vb::to_string(why);
                                            else if (p->is_identity())
                                                errors[i] = "the identity point";
                                            else
                                                points[i] = *p;
                                            // The atomic flag only says whether any member failed;
                                            // the scan below then picks which one to report.
                                            if (!errors[i].empty()) bad = true;
                                        }
                                    });
    // The scan runs in index order, so the error always names the lowest bad member whatever the
    // thread timing, e.g. "ring member 1" for {self, off_curve}.
    if (bad)
        for (std::size_t i = 0; i < ring.size(); ++i)
            if (!errors[i].empty())
                return std::unexpected("ring member " + std::to_string(i) +
                                       " is not a valid member key: " + errors[i]);
    return points;
}

}  // namespace

// Each provider starts with its own cache; copies of it share that cache through the shared_ptr.
NativeVrfProvider::NativeVrfProvider() : rings_(std::make_shared<RingCache>()) {}

// Uses the same seed derivation as create_proof, so a key from here is what create_proof looks for
// in the ring.
velmora_vrf::MemberKey NativeVrfProvider::derive_member_key(velmora_vrf::Entropy entropy) const {
    vb::SecretKey sk = vb::SecretKey::from_seed(entropy);
    return vb::encode(sk.public_key());
}

std::expected<velmora_vrf::Alias, VrfError> NativeVrfProvider::alias_in_context(
    velmora_vrf::Entropy entropy, velmora_vrf::Context context) const {
    vb::SecretKey sk = vb::SecretKey::from_seed(entropy);
    vb::Hash64 h = vb::output_hash(sk.output(vrf_input(context)));
    velmora_vrf::Alias alias;
    // The alias is the leading alias.size() bytes of the output hash.
    std::copy_n(h.begin(), alias.size(), alias.begin());
    return alias;
}

std::expected<velmora_vrf::Signature, VrfError> NativeVrfProvider::sign(
    velmora_vrf::Entropy entropy, std::span<const std::uint8_t> message) const {
    vb::SecretKey sk = vb::SecretKey::from_seed(entropy);
    // Proved with empty additional data; verify_signature passes empty data too, so the two must
    // change together.
    vb::IetfOutput proved = vb::ietf_prove(sk, vrf_input(message), {});
    velmora_vrf::Signature sig;
    const auto& out = proved.output_encoded;
    auto c = proved.proof.c.to_bytes_le();
    auto s = proved.proof.s.to_bytes_le();
    // Layout: output point at bytes 0–31, c at 32–63, s at 64–95, scalars little-endian.
    std::memcpy(sig.data(), out.data(), 32);
    std::memcpy(sig.data() + 32, c.data(), 32);
    std::memcpy(sig.data() + 64, s.data(), 32);
    return sig;
}

std::expected<velmora_vrf::RingProof, VrfError> NativeVrfProvider::create_proof(
    velmora_vrf::Entropy entropy, std::span<const velmora_vrf::MemberKey> ring,
    velmora_vrf::Context context, std::span<const std::uint8_t> message) const {
    auto fail = [](std::string text) {
        return std::unexpected(VrfError::proof_creation(std::move(text)));
    };
    vb::SecretKey sk = vb::SecretKey::from_seed(entropy);
    const velmora_vrf::MemberKey member = vb::encode(sk.public_key());
    // The prover is the first occurrence of its key.
    const auto at = std::find(ring.begin(), ring.end(), member);
    if (at == ring.end()) return fail(velmora_vrf::kRingOpenFailed);
    const auto index = static_cast<std::size_t>(at - ring.begin());

    // Settings are read on every call, so changes to the environment take effect without a new
    // provider.
    auto domain = ring_domain_setting();
    if (!domain) return fail(domain.error());
    const std::size_t capacity = rp::ring_capacity(*domain);
    // The capacity check comes before the thread and reference-string checks, e.g. 256 members on
    // the small domain (capacity 255) fail here.
    if (ring.size() > capacity)
        return fail("the ring has " + std::to_string(ring.size()) + " members, more than the " +
                    std::to_string(capacity) + " this ring domain holds");
    auto threads = ring_threads_setting();
    if (!threads) return fail(threads.error());
    std::expected<std::shared_ptr<const rp::Srs>, std::string> params;
    try {
        params = ring_params();
    } catch (const std::exception& e) {  // out of memory while reading the file
        return fail(std::string("cannot load the ring parameters: ") + e.what());
    }
    if (!params) return fail(params.error());
    // The raw pointer is a cache key as well as the parameters; it stays the same for a path
    // because ring_params keeps every loaded reference string.
    const rp::Srs* srs = params->get();
    // A hit needs the same reference string, domain and ring bytes in the same order; a hit skips
    // decoding and the per-member subgroup checks.
    auto prepared = rings_->find(srs, *domain, ring);
    if (!prepared) {
        std::expected<std::vector<vb::Point>, std::string> points;
        try {
            points = decode_ring(ring, *threads);
        } catch (const std::exception& e) {  // out of memory
            return fail(std::string("cannot decode the ring: ") + e.what());
        }
        if (!points) return fail(points.error());
        std::expected<std::shared_ptr<const rp::PreparedRing>, std::string> made;
        try {
            made = rp::prepare_ring(*srs, *domain, *points, *threads);
        } catch (const std::exception& e) {
            return fail(std::string("cannot prepare the ring: ") + e.what());
        }
        if (!made) return fail(made.error());
        prepared = *made;
        // Only rings that decoded and prepared without error are stored.
        rings_->insert(srs, *domain, ring, prepared);
    }

    // The message enters only the Pedersen proof; the ring proof is tied to it through the
    // Pedersen blinding factor.
    vb::PedersenOutput pedersen = vb::pedersen_prove(sk, vrf_input(context), message);
    std::expected<rp::RingProofBytes, std::string> ring_proof;
    // Any exception from proving turns into the generic kRingProofFailed text; its own message is
    // dropped.
    try {  // the transcript's hash and allocations report failures by exceptions
        ring_proof = rp::prove(*srs, *prepared, index, pedersen.blinding, {.threads = *threads});
    } catch (const std::exception&) {
        ring_proof = std::unexpected(std::string());
    }
    if (!ring_proof) return fail(velmora_vrf::kRingProofFailed);

    // Bytes 0–127 hold four encoded points, 128–191 the scalars s and sb, then the ring proof; the
    // test expects bytes 0–191 to repeat across calls and the rest to differ.
    velmora_vrf::RingProof out{};  // the last 4 bytes stay zero
    std::array<vb::Encoded, 4> points_enc;
    const std::array<vb::Point, 4> pts{pedersen.output, pedersen.proof.pk_com, pedersen.proof.r,
                                       pedersen.proof.ok};
    vb::encode_batch(pts, points_enc);
    std::size_t off = 0;
    // Copies each part at the running offset, so the write order below fixes the layout.
    auto write = [&](std::span<const std::uint8_t> bytes) {
        std::memcpy(out.data() + off, bytes.data(), bytes.size());
        off += bytes.size();
    };
    for (const auto& e : points_enc)
        write(e);
    write(pedersen.proof.s.to_bytes_le());
    write(pedersen.proof.sb.to_bytes_le());
    write(*ring_proof);
    return out;
}

// Checks the 96-byte layout written by sign against the member key and message.
bool verify_signature(const velmora_vrf::MemberKey& member, std::span<const std::uint8_t> message,
                      const velmora_vrf::Signature& signature) {
    auto pk = vb::decode(member);
    auto output = vb::decode(std::span<const std::uint8_t, 32>(signature.data(), 32));
    auto c = vb::Fr::from_bytes_le_canonical(
        std::span<const std::uint8_t, 32>(signature.data() + 32, 32));
    auto s = vb::Fr::from_bytes_le_canonical(
        std::span<const std::uint8_t, 32>(signature.data() + 64, 32));
    // A key or output that does not decode, or a c or s that is not a canonical scalar, means
    // false before any verification.
    if (!pk || !output || !c || !s) return false;
    return vb::ietf_verify(*pk, vrf_input(message), *output, {}, vb::IetfProof{*c, *s});
}

}  // namespace velmora_vrf_native
