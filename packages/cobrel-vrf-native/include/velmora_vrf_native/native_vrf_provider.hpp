#pragma once
// VrfProvider over our Bandersnatch implementation: 32-byte member keys and aliases, 96-byte
// signatures and 788-byte ring proofs in the deployed chains' format.
//
// Ring proofs read two settings on every call: COBREL_RING_DOMAIN ("full", the default, or
// "small") and COBREL_RING_PARAMS (the reference-string file; by default data/ring/ of the
// checkout). The reference string is loaded once per process and path. Proof creation uses all
// cores unless COBREL_RING_THREADS names a thread count. A provider keeps the last few rings it
// proved over, prepared (src/ring_cache.hpp): its copies share them.
// Thread: any thread; the shared ring cache locks itself. alias_in_context and sign never fail;
// create_proof fails only with ProofCreation: kRingOpenFailed when the entropy's member key is
// not in the ring, more members than the domain holds, a setting at fault, a ring key that does
// not decode, memory running out while the reference string or the ring is prepared, and
// kRingProofFailed when the proof itself fails.
// Secrets: the entropy is only read; the member secret and the proof's blinding factor are made
// per call and wiped before it returns. The ring cache holds only public keys.
#include <memory>

#include "velmora_vrf/vrf_provider.hpp"

namespace velmora_vrf_native {

class RingCache;

class NativeVrfProvider final : public velmora_vrf::VrfProvider {
  public:
    NativeVrfProvider();
    std::expected<velmora_vrf::RingProof, velmora_vrf::VrfError> create_proof(
        velmora_vrf::Entropy entropy, std::span<const velmora_vrf::MemberKey> ring,
        velmora_vrf::Context context, std::span<const std::uint8_t> message) const override;
    std::expected<velmora_vrf::Alias, velmora_vrf::VrfError> alias_in_context(
        velmora_vrf::Entropy entropy, velmora_vrf::Context context) const override;
    velmora_vrf::MemberKey derive_member_key(velmora_vrf::Entropy entropy) const override;
    std::expected<velmora_vrf::Signature, velmora_vrf::VrfError> sign(
        velmora_vrf::Entropy entropy, std::span<const std::uint8_t> message) const override;

  private:
    std::shared_ptr<RingCache> rings_;
};

// Checks the ring-proof settings before any work that ends in a proof: the domain, the thread
// count and the reference string (loaded now, and kept for the proofs). The message names the
// setting at fault. Errors: that message.
std::expected<void, std::string> check_ring_settings();

// Checks a 96-byte signature against a member key (the counterpart of `sign`). Returns: false for
// a key or signature bytes that do not decode as well as for a signature that does not verify.
bool verify_signature(const velmora_vrf::MemberKey& member, std::span<const std::uint8_t> message,
                      const velmora_vrf::Signature& signature);

}  // namespace velmora_vrf_native
