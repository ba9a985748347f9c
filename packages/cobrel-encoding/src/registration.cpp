#include "velmora_encoding/registration.hpp"

#include <algorithm>

#include "velmora_encoding/statement_store.hpp"

namespace velmora_encoding::registration {

namespace {

void append(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// Lengths above u32 cannot occur for the usernames and payloads given here; they are clamped
// by the caller's types (a username is a text in memory, far below 4 GiB in practice).
void append_compact(std::vector<std::uint8_t>& out, std::size_t n) {
    append(out, statement_store::encode_compact_u32(static_cast<std::uint32_t>(n)));
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::array<std::uint8_t, 94> build_lite_person_signature_data(const Bytes32& first,
                                                              const Bytes32& second) {
    std::array<std::uint8_t, 94> out{};
    std::copy(kLitePersonLabel.begin(), kLitePersonLabel.end(), out.begin());
    std::copy(first.begin(), first.end(), out.begin() + 30);
    std::copy(second.begin(), second.end(), out.begin() + 62);
    return out;
}

std::vector<std::uint8_t> build_resources_signature_data(const Bytes32& candidate,
                                                         const Bytes32& attester_public_key,
                                                         const IdentifierKey& identifier_key,
                                                         std::string_view username) {
    const std::string_view name = username.substr(0, username.find('.'));
    std::vector<std::uint8_t> out;
    out.reserve(130 + 5 + name.size());
    append(out, candidate);
    append(out, attester_public_key);
    append(out, identifier_key);
    append_compact(out, name.size());
    append(out, bytes_of(name));
    out.push_back(0x00);
    return out;
}

std::vector<std::uint8_t> encode_people_lite_attest_args(
    const Bytes32& candidate, const Signature& candidate_signature, const Bytes32& ring_vrf_key,
    const RingProof& proof_of_ownership, const Signature& consumer_registration_signature,
    const IdentifierKey& identifier_key, std::string_view username,
    std::optional<std::span<const std::uint8_t>> extra_payload) {
    std::vector<std::uint8_t> out;
    out.reserve(388 + 5 + username.size() + 1 + (extra_payload ? 5 + extra_payload->size() : 0));
    append(out, candidate);
    out.push_back(0x01);
    append(out, candidate_signature);
    append(out, ring_vrf_key);
    append(out, proof_of_ownership);
    out.push_back(0x01);
    out.push_back(0x01);
    append(out, consumer_registration_signature);
    append(out, candidate);
    append(out, identifier_key);
    append_compact(out, username.size());
    append(out, bytes_of(username));
    if (extra_payload) {
        out.push_back(0x01);
        append_compact(out, extra_payload->size());
        append(out, *extra_payload);
    } else {
        out.push_back(0x00);
    }
    return out;
}

}  // namespace velmora_encoding::registration
