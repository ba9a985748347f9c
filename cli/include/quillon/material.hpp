#pragma once
// Attestation material: what one user needs to register a username on the People chain and to act
// as that user afterwards. Files hold it as a JSON object with byte values in prefixed hex.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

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
    static Result<AttestationMaterial> from_file(const std::string& path);
    // The same over the file's bytes.
    static Result<AttestationMaterial> from_text(std::string_view text);
    // The nine members other than accountIdHex and mnemonic.
    nlohmann::json payload_json() const;
    // The payload document with accountIdHex and mnemonic: the material file's eleven members.
    nlohmann::json file_json() const;
};

// (letters, four digits), or "invalid full username: expected <lowercase-letters>.<4-digits>".
Result<std::pair<std::string, std::string>> split_full_username(std::string_view full);
// The exact form letters.dddd.
bool is_exact_full_username(std::string_view text);

// The account id the registration signature names as attester: TAMBERLY_ATTESTER (else
// TAMBERLY_ATTESTER_SS58) as an SS58 address, or the development key's public key.
Result<std::array<std::uint8_t, 32>> attester_pubkey();

Result<AttestationMaterial> attestation_material_for_mnemonic_and_username(
    std::string_view mnemonic, std::string_view full_username);
// A new twelve-word mnemonic and a guest username drawn from the clock.
Result<AttestationMaterial> fresh_attestation_material();

// The suffix generators: four characters from a 64-bit state stepped before each character.
std::string draw_letters(std::uint64_t seed);
std::string draw_digits(std::uint64_t seed);
// The digit seed for a clock reading in milliseconds (0 before the epoch).
std::uint64_t digit_seed(std::uint64_t millis);

}  // namespace quillon
