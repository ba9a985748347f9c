/*
 * Signs and submits extrinsics for registration. build_signed_extrinsic signs an already built
 * call with the development keypair. attest_lite_person encodes the attest arguments and derives a
 * verifier keypair from the given mini secret. It reads runtime version, genesis hash, metadata
 * and the verifier's nonce from one endpoint, finds the PeopleLite pallet and attest call indices
 * in that metadata, and submits the signed extrinsic there. Each error is prefixed with the step
 * that failed.
 */
#include "dev_key.hpp"
#include "velmora_chain/registration.hpp"
#include "velmora_chain_core/registration.hpp"
#include "velmora_encoding/registration.hpp"
#include "velmora_log/log.hpp"
#include "velmora_text/format.hpp"
#include "velmora_text/hex.hpp"

namespace velmora_chain::registration {

namespace {

using velmora_text::fmt;
namespace core = velmora_chain_core::registration;

constexpr std::string_view kTarget = "velmora_chain::registration";

// Prefixes a failed result's error with the step, giving e.g. "nonce: <error>"; it must only be
// called on a result that holds an error.
template <class T>
std::string in_step(std::string_view step, const core::Result<T>& r) {
    return fmt("{}: {}", step, r.error());
}

}  // namespace

// The signer is always the development keypair; a bad development seed setting fails here before
// anything is signed.
Result<Bytes> build_signed_extrinsic(std::span<const std::uint8_t> call, std::uint32_t spec_version,
                                     std::uint32_t transaction_version, const Hash& genesis,
                                     std::uint32_t nonce) {
    auto key = detail::dev_keypair();
    if (!key) return std::unexpected(key.error());
    return build_people_next_extrinsic(call, spec_version, transaction_version, genesis, nonce,
                                       *key);
}

Result<Hash> attest_lite_person(std::string_view endpoint, const AttestArgs& args,
                                const velmora_secret::SecretArray<32>& verifier_secret) {
    std::optional<std::span<const std::uint8_t>> extra;
    // The optional payload is passed on as a span only when present, so the encoder can tell
    // absent from empty.
    if (args.extra_payload) extra = *args.extra_payload;
    const auto arguments = velmora_encoding::registration::encode_people_lite_attest_args(
        args.candidate, args.candidate_signature, args.ring_vrf_key, args.proof_of_ownership,
        args.consumer_registration_signature, args.identifier_key, args.username, extra);
    // The keypair wipes its secret when it goes, on every path.
    const auto verifier = velmora_sr25519::Keypair::from_mini_secret(verifier_secret.span());

    const auto version = core::query_runtime_version_at(endpoint);
    if (!version) return std::unexpected(in_step("runtime version", version));
    const auto genesis = core::query_genesis_hash_at(endpoint);
    if (!genesis) return std::unexpected(in_step("genesis hash", genesis));
    const auto metadata = core::query_raw_metadata_at(endpoint);
    if (!metadata) return std::unexpected(in_step("metadata", metadata));
    // The nonce belongs to the verifier key, which signs the extrinsic, not to the candidate.
    const auto nonce = core::query_account_nonce_at_pubkey(endpoint, verifier.public_key());
    if (!nonce) return std::unexpected(in_step("nonce", nonce));

    // Indices come from this endpoint's own metadata, so they match the runtime that will decode
    // the call.
    const auto pallet = scan_pallet_index_in_metadata(*metadata, "PeopleLite");
    if (!pallet) return std::unexpected(std::string("PeopleLite pallet not found in metadata"));
    const auto call_index = scan_call_index_in_metadata(*metadata, "PeopleLite", "attest");
    if (!call_index)
        return std::unexpected(std::string("PeopleLite::attest call not found in metadata"));

    // The call is the pallet index, the call index, then the encoded arguments.
    Bytes call = {*pallet, *call_index};
    call.insert(call.end(), arguments.begin(), arguments.end());
    auto extrinsic = build_people_next_extrinsic(
        call, version->spec_version, version->transaction_version, *genesis, *nonce, verifier);
    if (!extrinsic) return std::unexpected(fmt("build extrinsic: {}", extrinsic.error()));

    const auto hex = velmora_text::hex_prefixed(*extrinsic);
    // The info log shows at most the first 200 hex characters; the full extrinsic goes only to the
    // debug log.
    velmora_log::info(kTarget, fmt("[registration] submitting attest extrinsic ({} bytes): {}",
                                   extrinsic->size(), hex.substr(0, 200)));
    velmora_log::debug(kTarget, fmt("[registration] attest extrinsic: {}", hex));
    auto hash = core::submit_extrinsic_at(endpoint, hex);
    if (!hash) return std::unexpected(in_step("submit", hash));
    return *hash;
}

}  // namespace velmora_chain::registration
