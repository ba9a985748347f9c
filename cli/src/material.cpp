/*
 * Builds, reads and writes the material for registering a person and a username. Derivation runs
 * from mnemonic to wallet to chat identity and VRF member key, signs the lite-person data with
 * both, then signs resources data naming the attester and full username. from_text reads the keys
 * that file_json writes, and the mnemonic is wiped when the struct dies. Username shapes and the
 * seeded letters and digits for generated names also live here.
 */
#include "quillon/material.hpp"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "quillon/clock.hpp"
#include "quillon/files.hpp"
#include "quillon/hexutil.hpp"
#include "velmora_bip39/bip39.hpp"
#include "velmora_chain/registration.hpp"
#include "velmora_encoding/registration.hpp"
#include "velmora_encoding/ss58.hpp"
#include "velmora_mobile/vrf.hpp"
#include "velmora_mobile/wallet.hpp"
#include "velmora_secret/secret.hpp"

namespace quillon {
namespace {

constexpr std::uint64_t kDigitSeedMask = 0x9e3779b97f4a7c15ULL;

// An absent key and a value that is not a string give the same error.
Result<std::string> string_member(const velmora_jsonrpc::Value& document, const char* key) {
    if (auto member = document.member(key); member && member->string())
        return std::string(*member->string());
    return fail(std::string("missing string field ") + key);
}

// Input made only of whitespace gives an empty string, which attester_pubkey treats as unset.
std::string trim(std::string_view text) {
    constexpr std::string_view kSpace = " \t\n\r\f\v";
    auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(kSpace);
    return std::string(text.substr(first, last - first + 1));
}

// The size must match exactly. For example, 64 bytes where 65 are expected fails with "identifier
// key must be 65 bytes, got 64".
template <std::size_t N>
Result<std::array<std::uint8_t, N>> fixed(const std::vector<std::uint8_t>& bytes,
                                          std::string_view what) {
    if (bytes.size() != N) {
        return fail(std::string(what) + " must be " + std::to_string(N) + " bytes, got " +
                    std::to_string(bytes.size()));
    }
    std::array<std::uint8_t, N> out{};
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

}  // namespace

// Only the mnemonic is wiped; keys and signatures are left as they are.
AttestationMaterial::~AttestationMaterial() {
    velmora_secret::wipe(mnemonic.data(), mnemonic.size());
}

Result<AttestationMaterial> AttestationMaterial::from_file(const std::string& path) {
    auto bytes = read_file(path);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    // The raw file text also contains the mnemonic, so it is held by a WipeOnExit guard for the
    // rest of this function.
    velmora_secret::WipeOnExit wipe_bytes(*bytes);
    auto material = from_text(*bytes);
    // Which file was wrong matters when a command reads two (--alice, --bob).
    if (!material) return fail("parse " + path, std::move(material.error()));
    return material;
}

// Fields are read in a fixed order, and the first one that is missing or malformed ends parsing
// with its error. The four signature and key vectors accept any length of valid hex. Keys not read
// here, such as candidateAccountId, are ignored.
Result<AttestationMaterial> AttestationMaterial::from_text(std::string_view text) {
    // The reader's copies of the text hold the mnemonic: wiped when it dies.
    velmora_jsonrpc::Reader reader{velmora_jsonrpc::Reader::ForSecrets{}};
    auto document = parse_json(reader, text);
    if (!document) return std::unexpected(std::move(document.error()));

    AttestationMaterial out;
    auto mnemonic = string_member(*document, "mnemonic");
    if (!mnemonic) return std::unexpected(std::move(mnemonic.error()));
    out.mnemonic = std::move(*mnemonic);

    auto account = string_member(*document, "accountIdHex");
    if (!account) return std::unexpected(std::move(account.error()));
    auto account_id = parse_hex_array<32>(*account);
    if (!account_id) return std::unexpected(std::move(account_id.error()));
    out.account_id = *account_id;

    auto identifier = string_member(*document, "identifierKey");
    if (!identifier) return std::unexpected(std::move(identifier.error()));
    auto identifier_key = parse_hex_array<65>(*identifier);
    if (!identifier_key) return std::unexpected(std::move(identifier_key.error()));
    out.identifier_key = *identifier_key;

    const std::pair<const char*, std::vector<std::uint8_t>*> byte_members[] = {
        {"candidateSignature", &out.candidate_signature},
        {"ringVrfKey", &out.ring_vrf_key},
        {"proofOfOwnership", &out.proof_of_ownership},
        {"consumerRegistrationSignature", &out.consumer_registration_signature},
    };
    for (auto [key, target] : byte_members) {
        auto text = string_member(*document, key);
        if (!text) return std::unexpected(std::move(text.error()));
        auto value = parse_hex_vec(*text);
        if (!value) return std::unexpected(std::move(value.error()));
        *target = std::move(*value);
    }

    const std::pair<const char*, std::string*> text_members[] = {
        {"username", &out.username},
        {"preferredDigits", &out.preferred_digits},
        {"fullUsername", &out.full_username},
    };
    for (auto [key, target] : text_members) {
        auto text = string_member(*document, key);
        if (!text) return std::unexpected(std::move(text.error()));
        *target = std::move(*text);
    }
    return out;
}

// Leaves out the mnemonic and the raw account hex, and gives the account as an SS58 address
// instead.
nlohmann::json AttestationMaterial::payload_json() const {
    nlohmann::json out = nlohmann::json::object();
    out["candidateAccountId"] = velmora_encoding::ss58::encode_ss58_address(account_id, 42);
    out["candidateSignature"] = hex_prefixed(candidate_signature);
    out["consumerRegistrationSignature"] = hex_prefixed(consumer_registration_signature);
    out["fullUsername"] = full_username;
    out["identifierKey"] = hex_prefixed(identifier_key);
    out["preferredDigits"] = preferred_digits;
    out["proofOfOwnership"] = hex_prefixed(proof_of_ownership);
    out["ringVrfKey"] = hex_prefixed(ring_vrf_key);
    out["username"] = username;
    return out;
}

// Adds the two fields payload_json leaves out, so every key from_text reads is present and the
// output can be read back with from_file.
nlohmann::json AttestationMaterial::file_json() const {
    nlohmann::json out = payload_json();
    out["accountIdHex"] = hex_prefixed(account_id);
    out["mnemonic"] = mnemonic;
    return out;
}

// Requires one or more a–z letters, a dot and exactly four digits. "bob.0042" passes, while
// "bob.42", "Bob.0042", ".0042" and "bob.0042.1" fail.
bool is_exact_full_username(std::string_view text) {
    auto dot = text.find('.');
    if (dot == std::string_view::npos) return false;
    auto letters = text.substr(0, dot);
    auto digits = text.substr(dot + 1);
    if (letters.empty() || digits.size() != 4) return false;
    for (char c : letters) {
        if (c < 'a' || c > 'z') return false;
    }
    for (char c : digits) {
        if (c < '0' || c > '9') return false;  // also refuses a second dot
    }
    return true;
}

Result<std::pair<std::string, std::string>> split_full_username(std::string_view full) {
    if (!is_exact_full_username(full)) {
        return fail("invalid full username: expected <lowercase-letters>.<4-digits>");
    }
    auto dot = full.find('.');
    return std::pair{std::string(full.substr(0, dot)), std::string(full.substr(dot + 1))};
}

// TAMBERLY_ATTESTER_SS58 is read only when TAMBERLY_ATTESTER is unset. A TAMBERLY_ATTESTER that is
// set but blank falls through to the Alice key without reading the other variable. A non-blank
// value that fails to decode is an error, not a fallback.
Result<std::array<std::uint8_t, 32>> attester_pubkey() {
    const char* value = std::getenv("TAMBERLY_ATTESTER");
    if (value == nullptr) value = std::getenv("TAMBERLY_ATTESTER_SS58");
    if (value != nullptr) {
        std::string text = trim(value);
        if (!text.empty()) {
            auto decoded = velmora_encoding::ss58::decode_ss58_address(text);
            if (!decoded) {
                return fail("invalid TAMBERLY_ATTESTER SS58 address: " + decoded.error().message());
            }
            return decoded->account;
        }
    }
    auto key = velmora_chain::registration::alice_public_key();
    if (!key) return fail(key.error());
    std::array<std::uint8_t, 32> out{};
    std::copy(key->begin(), key->end(), out.begin());
    return out;
}

// Each of four steps advances a linear congruential state and keeps bits above 32, modulo 26. The
// same seed always gives the same letters.
std::string draw_letters(std::uint64_t seed) {
    std::string out;
    for (int i = 0; i < 4; ++i) {
        seed = seed * 0x5851f42d4c957f2dULL + 1;
        out += static_cast<char>('a' + ((seed >> 32) % 26));
    }
    return out;
}

// Uses the same scheme as draw_letters with its own constants, modulo 10. Equal seeds give equal
// digits, so draws made in the same millisecond repeat.
std::string draw_digits(std::uint64_t seed) {
    std::string out;
    for (int i = 0; i < 4; ++i) {
        seed = seed * 0x27bb2ee687b0b0fdULL + 0xb504f32dULL;
        out += static_cast<char>('0' + ((seed >> 32) % 10));
    }
    return out;
}

// Mixes the millisecond with a fixed mask, so the digits are not drawn from the very seed
// draw_letters gets.
std::uint64_t digit_seed(std::uint64_t millis) {
    return millis ^ kDigitSeedMask;
}

// The account id and VRF member key form the lite-person data. The wallet signs it for
// candidateSignature and the VRF provider for proofOfOwnership. The resources data then covers
// account, attester key, identifier key and full username, so a different attester setting yields
// a different registration signature.
Result<AttestationMaterial> attestation_material_for_mnemonic_and_username(
    std::string_view mnemonic, std::string_view full_username) {
    auto parsed = velmora_bip39::Mnemonic::parse(mnemonic);
    if (!parsed) return fail(parsed.error());

    velmora_mobile::MobileWallet wallet;
    if (auto loaded = wallet.load_mnemonic(parsed->phrase()); !loaded) {
        return fail(loaded.error().message());
    }
    auto identity = wallet.chat_identity_registration();
    if (!identity) return fail(identity.error().message());
    auto account_id = fixed<32>(identity->first, "account id");
    if (!account_id) return std::unexpected(std::move(account_id.error()));
    auto identifier_key = fixed<65>(identity->second, "identifier key");
    if (!identifier_key) return std::unexpected(std::move(identifier_key.error()));

    auto provider = velmora_mobile::MobileVrfProvider::from_wallet(wallet);
    if (!provider) return fail(provider.error().message());
    auto member = provider->derive_member_key();
    if (!member) return fail(member.error().message());
    auto ring_vrf_key = fixed<32>(*member, "ring VRF key");
    if (!ring_vrf_key) return std::unexpected(std::move(ring_vrf_key.error()));

    auto lite = velmora_encoding::registration::build_lite_person_signature_data(*account_id,
                                                                                 *ring_vrf_key);
    auto candidate_signature = wallet.chat_sign(lite);
    if (!candidate_signature) return fail(candidate_signature.error().message());
    auto proof = provider->sign(lite);
    if (!proof) return fail(proof.error().message());

    // The name is checked only after the lite-person signatures, so a malformed name still costs
    // the key derivation before it fails.
    auto parts = split_full_username(full_username);
    if (!parts) return std::unexpected(std::move(parts.error()));
    auto attester = attester_pubkey();
    if (!attester) return std::unexpected(std::move(attester.error()));
    auto resources = velmora_encoding::registration::build_resources_signature_data(
        *account_id, *attester, *identifier_key, full_username);
    auto registration_signature = wallet.chat_sign(resources);
    if (!registration_signature) return fail(registration_signature.error().message());

    AttestationMaterial out;
    out.mnemonic = std::string(parsed->phrase());
    out.account_id = *account_id;
    out.identifier_key = *identifier_key;
    out.candidate_signature = std::move(*candidate_signature);
    // This is the member key already checked above to be 32 bytes.
    out.ring_vrf_key = std::move(*member);
    out.proof_of_ownership = std::move(*proof);
    out.consumer_registration_signature = std::move(*registration_signature);
    out.username = std::move(parts->first);
    out.preferred_digits = std::move(parts->second);
    out.full_username = std::string(full_username);
    return out;
}

// Makes a 12-word mnemonic and a name of "guest", four letters, a dot and four digits, such as
// "guestqwer.0831". That shape always passes is_exact_full_username.
Result<AttestationMaterial> fresh_attestation_material() {
    auto mnemonic = velmora_bip39::Mnemonic::generate(12);
    if (!mnemonic) return fail(mnemonic.error());
    std::string letters = draw_letters(now_millis());
    std::string digits = draw_digits(digit_seed(now_millis()));
    return attestation_material_for_mnemonic_and_username(mnemonic->phrase(),
                                                          "guest" + letters + "." + digits);
}

}  // namespace quillon
