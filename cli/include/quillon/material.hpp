#pragma once
// Attestation material: what one user needs to register a username on the People chain and to act
// as that user afterwards. Files hold it as a JSON object with byte values in prefixed hex.
//
// Thread: no shared state; the environment is read by attester_pubkey.
// Secrets: the mnemonic lives in the material (move-only, wiped on destruction) and in the file
// bytes and JSON reader copies while parsing (wiped); file_json() returns it inside a plain
// JSON value that is not wiped. Error texts never quote it.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "quillon/error.hpp"

namespace quillon {

struct AttestationMaterial {
    std::string mnemonic;  // wiped when the material dies
    std::array<std::uint8_t, 32> account_id{};
    std::array<std::uint8_t, 65> identifier_key{};
    std::vector<std::uint8_t> candidate_signature;
    std::vector<std::uint8_t> ring_vrf_key;
    std::vector<std::uint8_t> proof_of_ownership;
    std::vector<std::uint8_t> consumer_registration_signature;
    std::string username;
    std::string preferred_digits;
    std::string full_username;

    AttestationMaterial() = default;
    AttestationMaterial(const AttestationMaterial&) = delete;
    AttestationMaterial& operator=(const AttestationMaterial&) = delete;
    AttestationMaterial(AttestationMaterial&&) = default;
    AttestationMaterial& operator=(AttestationMaterial&&) = default;
    ~AttestationMaterial();

    // Reads and checks a material file; members are not compared with each other.
    // Returns: the material. Errors: those of read_file; "parse {path}" over from_text's error.
    static Result<AttestationMaterial> from_file(const std::string& path);
    // The same over the file's bytes. Returns: the material. Errors: the JSON reader's message,
    // "missing string field {key}", the hex errors ("hex string has odd length", "expected 32
    // bytes, got {n}", …).
    static Result<AttestationMaterial> from_text(std::string_view text);
    // Returns: the nine members other than accountIdHex and mnemonic.
    nlohmann::json payload_json() const;
    // Returns: the payload document with accountIdHex and mnemonic: the material file's eleven
    // members (the mnemonic in the clear).
    nlohmann::json file_json() const;
};

// Returns: (letters, four digits). Errors: "invalid full username: expected
// <lowercase-letters>.<4-digits>".
Result<std::pair<std::string, std::string>> split_full_username(std::string_view full);
// Returns: whether the text has the exact form letters.dddd.
bool is_exact_full_username(std::string_view text);

// The account id the registration signature names as attester: TAMBERLY_ATTESTER (else
// TAMBERLY_ATTESTER_SS58) as an SS58 address (trimmed; empty counts as unset), or the
// development key's public key. Returns: the account id. Errors: "invalid TAMBERLY_ATTESTER SS58
// address: {}", the development key's setting error.
Result<std::array<std::uint8_t, 32>> attester_pubkey();

// Derives the account, identifier key and ring-VRF key from the mnemonic and signs the three
// registration payloads for `full_username`. Returns: the material (holding the mnemonic).
// Errors: the mnemonic parser's text, the wallet's and VRF provider's messages, those of
// split_full_username and attester_pubkey.
Result<AttestationMaterial> attestation_material_for_mnemonic_and_username(
    std::string_view mnemonic, std::string_view full_username);
// Returns: a material for a new twelve-word mnemonic and a guest username drawn from the clock.
// Errors: the mnemonic generator's, and those above.
Result<AttestationMaterial> fresh_attestation_material();

// The suffix generators: four characters from a 64-bit state stepped before each character.
// Returns: four lower-case letters; four decimal digits. Not random: same seed, same text.
std::string draw_letters(std::uint64_t seed);
std::string draw_digits(std::uint64_t seed);
// Returns: the digit seed for a clock reading in milliseconds (0 before the epoch).
std::uint64_t digit_seed(std::uint64_t millis);

}  // namespace quillon
