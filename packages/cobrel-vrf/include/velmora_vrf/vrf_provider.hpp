#pragma once
// The ring-VRF operations of a member whose secret is made from 32 bytes of entropy. Providers are
// stateless: every call derives the secret again and wipes it before returning.
// Thread: a provider's const calls may run on several threads at once.
// Secrets: the entropy is only read; no secret outlives a call.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace velmora_vrf {

using Entropy = std::span<const std::uint8_t, 32>;
using MemberKey = std::array<std::uint8_t, 32>;
using Alias = std::array<std::uint8_t, 32>;
using Context = std::span<const std::uint8_t, 32>;
using Signature = std::array<std::uint8_t, 96>;
using RingProof = std::array<std::uint8_t, 788>;

class VrfError {
  public:
    // message(): "invalid entropy: {text}", "proof creation failed: {text}", "signing failed:
    // {text}", "alias derivation failed: {text}".
    enum class Kind { InvalidEntropy, ProofCreation, Signing, AliasDerivation };

    static VrfError invalid_entropy(std::string text) {
        return {Kind::InvalidEntropy, std::move(text)};
    }
    static VrfError proof_creation(std::string text) {
        return {Kind::ProofCreation, std::move(text)};
    }
    static VrfError signing(std::string text) { return {Kind::Signing, std::move(text)}; }
    static VrfError alias_derivation(std::string text) {
        return {Kind::AliasDerivation, std::move(text)};
    }

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    // Returns: the kind's template with the text filled in.
    std::string message() const;

    friend bool operator==(const VrfError&, const VrfError&) = default;

  private:
    VrfError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
};

// Texts carried by the provider's errors.
inline constexpr const char* kRingOpenFailed = "ring open failed \u2014 member not in ring";
inline constexpr const char* kRingProofFailed = "ring proof creation failed";
inline constexpr const char* kAliasFailed = "alias_in_context returned error";
inline constexpr const char* kSignFailed = "sign returned error";

class VrfProvider {
  public:
    virtual ~VrfProvider() = default;

    // Returns: the 788-byte anonymous proof that the entropy's member is in `ring` (member keys
    // in the caller's order), for `context` and `message`. Errors: as the implementation says.
    virtual std::expected<RingProof, VrfError> create_proof(
        Entropy entropy, std::span<const MemberKey> ring, Context context,
        std::span<const std::uint8_t> message) const = 0;
    // Returns: the member's 32-byte alias in `context`.
    virtual std::expected<Alias, VrfError> alias_in_context(Entropy entropy,
                                                            Context context) const = 0;
    // Returns: the member's 32-byte public key.
    virtual MemberKey derive_member_key(Entropy entropy) const = 0;
    // Returns: the 96-byte non-anonymous signature of `message`.
    virtual std::expected<Signature, VrfError> sign(
        Entropy entropy, std::span<const std::uint8_t> message) const = 0;
};

}  // namespace velmora_vrf
