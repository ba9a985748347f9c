#include "velmora_vrf_native/native_vrf_provider.hpp"

#include <velmora_bandersnatch/vrf.hpp>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace velmora_vrf_native {
namespace {

namespace vb = velmora_bandersnatch;
using velmora_vrf::VrfError;

// Domain prefix of every VRF input made from a context or a message.
constexpr std::string_view kInputPrefix = "VerifiableBandersnatchVrfInput";

vb::Point vrf_input(std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> buf(kInputPrefix.begin(), kInputPrefix.end());
    buf.insert(buf.end(), data.begin(), data.end());
    return vb::hash_to_curve(buf);
}

}  // namespace

velmora_vrf::MemberKey NativeVrfProvider::derive_member_key(velmora_vrf::Entropy entropy) const {
    vb::SecretKey sk = vb::SecretKey::from_seed(entropy);
    return vb::encode(sk.public_key());
}

std::expected<velmora_vrf::Alias, VrfError> NativeVrfProvider::alias_in_context(
    velmora_vrf::Entropy entropy, velmora_vrf::Context context) const {
    vb::SecretKey sk = vb::SecretKey::from_seed(entropy);
    vb::Hash64 h = vb::output_hash(sk.output(vrf_input(context)));
    velmora_vrf::Alias alias;
    std::copy_n(h.begin(), alias.size(), alias.begin());
    return alias;
}

std::expected<velmora_vrf::Signature, VrfError> NativeVrfProvider::sign(
    velmora_vrf::Entropy entropy, std::span<const std::uint8_t> message) const {
    vb::SecretKey sk = vb::SecretKey::from_seed(entropy);
    vb::IetfOutput proved = vb::ietf_prove(sk, vrf_input(message), {});
    velmora_vrf::Signature sig;
    const auto& out = proved.output_encoded;
    auto c = proved.proof.c.to_bytes_le();
    auto s = proved.proof.s.to_bytes_le();
    std::memcpy(sig.data(), out.data(), 32);
    std::memcpy(sig.data() + 32, c.data(), 32);
    std::memcpy(sig.data() + 64, s.data(), 32);
    return sig;
}

std::expected<velmora_vrf::RingProof, VrfError> NativeVrfProvider::create_proof(
    velmora_vrf::Entropy entropy, std::span<const velmora_vrf::MemberKey> ring,
    velmora_vrf::Context context, std::span<const std::uint8_t> message) const {
    (void)context;
    (void)message;
    const velmora_vrf::MemberKey member = derive_member_key(entropy);
    if (std::find(ring.begin(), ring.end(), member) == ring.end())
        return std::unexpected(VrfError::proof_creation(velmora_vrf::kRingOpenFailed));
    return std::unexpected(VrfError::proof_creation("ring proofs are not available in this build"));
}

bool verify_signature(const velmora_vrf::MemberKey& member, std::span<const std::uint8_t> message,
                      const velmora_vrf::Signature& signature) {
    auto pk = vb::decode(member);
    auto output = vb::decode(std::span<const std::uint8_t, 32>(signature.data(), 32));
    auto c = vb::Fr::from_bytes_le_canonical(
        std::span<const std::uint8_t, 32>(signature.data() + 32, 32));
    auto s = vb::Fr::from_bytes_le_canonical(
        std::span<const std::uint8_t, 32>(signature.data() + 64, 32));
    if (!pk || !output || !c || !s) return false;
    return vb::ietf_verify(*pk, vrf_input(message), *output, {}, vb::IetfProof{*c, *s});
}

}  // namespace velmora_vrf_native
