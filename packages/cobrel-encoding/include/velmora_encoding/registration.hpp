#pragma once
// The two payloads a lite-person registration signs and the argument bytes of the PeopleLite
// attest call. The chain checks signatures against these exact bytes.
// One of three `registration` modules: velmora_encoding::registration (signed payloads and
// call arguments, no I/O), velmora_chain_core::registration (single People-chain JSON-RPC
// requests) and velmora_chain::registration (the attest extrinsic and provisioning).
// Errors: none; the builders are total. Thread: pure functions. Secrets: none (payloads and
// signatures are public).
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace velmora_encoding::registration {

using Bytes32 = std::array<std::uint8_t, 32>;
using Signature = std::array<std::uint8_t, 64>;
using RingProof = std::array<std::uint8_t, 96>;
using IdentifierKey = std::array<std::uint8_t, 65>;

inline constexpr std::string_view kLitePersonLabel = "pop:people-lite:register using";

// Returns: label (30 bytes) ++ first ++ second: 94 bytes.
std::array<std::uint8_t, 94> build_lite_person_signature_data(const Bytes32& first,
                                                              const Bytes32& second);

// Returns: candidate ++ attester ++ identifier key ++ compact(m) ++ name up to its first '.' ++
// 0x00.
std::vector<std::uint8_t> build_resources_signature_data(const Bytes32& candidate,
                                                         const Bytes32& attester_public_key,
                                                         const IdentifierKey& identifier_key,
                                                         std::string_view username);

// Returns: the SCALE arguments of the attest call, in its field order.
std::vector<std::uint8_t> encode_people_lite_attest_args(
    const Bytes32& candidate, const Signature& candidate_signature, const Bytes32& ring_vrf_key,
    const RingProof& proof_of_ownership, const Signature& consumer_registration_signature,
    const IdentifierKey& identifier_key, std::string_view username,
    std::optional<std::span<const std::uint8_t>> extra_payload);

}  // namespace velmora_encoding::registration
