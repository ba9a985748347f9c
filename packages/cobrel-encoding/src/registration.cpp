/*
 * Lays out the byte strings that registration signs and the call arguments for a lite-person
 * attestation. Each builder appends fixed-size fields in a fixed order, with compact length
 * prefixes before variable text. A verifier must see exactly the same bytes, so changing the order
 * or a tag byte changes what is signed.
 */
#include "velmora_encoding/registration.hpp"

#include <algorithm>

#include "velmora_encoding/statement_store.hpp"
#include "velmora_scale/scale.hpp"

namespace velmora_encoding::registration {

namespace {

using velmora_scale::put_bytes;

// Lengths above u32 cannot occur for the usernames and payloads given here; they are clamped
// by the caller's types (a username is a text in memory, far below 4 GiB in practice).
void put_length(std::vector<std::uint8_t>& out, std::size_t n) {
    // Truncates to 32 bits before compact-encoding.
    velmora_scale::put_compact(out, static_cast<std::uint32_t>(n));
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

// Produces 94 bytes: the label copied from the start, `first` at bytes 30..61 and `second` at
// 62..93. The array starts zeroed.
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
    // Only the part before the first dot is signed: "alice.dot" signs "alice". With no dot, find
    // returns npos and the whole username is kept.
    const std::string_view name = username.substr(0, username.find('.'));
    std::vector<std::uint8_t> out;
    out.reserve(130 + 5 + name.size());
    put_bytes(out, candidate);
    put_bytes(out, attester_public_key);
    put_bytes(out, identifier_key);
    put_length(out, name.size());
    put_bytes(out, bytes_of(name));
    // A fixed zero byte closes the data.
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
    // The order is: candidate, a tag byte, the candidate signature, the ring VRF key and the
    // ownership proof. Then come two tag bytes, the consumer registration signature, the candidate
    // again, the identifier key, the length-prefixed username, and finally an Option-style byte
    // for the extra payload.
    put_bytes(out, candidate);
    out.push_back(0x01);
    put_bytes(out, candidate_signature);
    put_bytes(out, ring_vrf_key);
    put_bytes(out, proof_of_ownership);
    out.push_back(0x01);
    out.push_back(0x01);
    put_bytes(out, consumer_registration_signature);
    put_bytes(out, candidate);
    put_bytes(out, identifier_key);
    put_length(out, username.size());
    put_bytes(out, bytes_of(username));
    // The extra payload is written as 0x01, then its length and bytes, when given, and as a lone
    // 0x00 when absent.
    if (extra_payload) {
        out.push_back(0x01);
        put_length(out, extra_payload->size());
        put_bytes(out, *extra_payload);
    } else {
        out.push_back(0x00);
    }
    return out;
}

}  // namespace velmora_encoding::registration
