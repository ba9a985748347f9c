// Username and registration commands on the test People chain: claim, attest, resolve, wait.
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "quillon/clock.hpp"
#include "quillon/commands.hpp"
#include "quillon/files.hpp"
#include "quillon/flags.hpp"
#include "quillon/hexutil.hpp"
#include "quillon/material.hpp"
#include "quillon/output.hpp"
#include "quillon/settings_check.hpp"
#include "quillon/username.hpp"
#include "velmora_chain/registration.hpp"
#include "velmora_chain_core/endpoints.hpp"
#include "velmora_mobile/chain.hpp"
#include "velmora_text/utf8.hpp"

namespace quillon {
namespace {

using velmora_mobile::MobileNetwork;
// Every lookup, identity query and wait in this file uses this one network, so claim, resolve and
// wait always read the same chain.
constexpr MobileNetwork kNetwork = MobileNetwork::PaseoPeopleNext;
// This is the number of random four-digit suffixes claim_username tries for a bare name before
// giving up.
constexpr int kClaimAttempts = 8;
// Each poll is preceded by a three-second sleep, so the default limit waits about 120 seconds.
constexpr std::uint64_t kDefaultPolls = 40;

// Each call makes a new client over a directory named by the current millisecond. make_temp_dir
// accepts a directory that already exists, so two clients made in the same millisecond share one.
Result<velmora_mobile::MobileChainClient> new_client() {
    auto dir = make_temp_dir("tarvik-chain-db-" + std::to_string(now_millis()));
    if (!dir) return std::unexpected(std::move(dir.error()));
    return velmora_mobile::MobileChainClient(velmora_text::to_valid_utf8(*dir));
}

// Whether the owner text ("0x" and hex) names the account.
bool owned_by(const std::string& owner, const std::array<std::uint8_t, 32>& account) {
    // Only a leading "0x" is dropped. The rest must equal hex(account) exactly, so the prefixed
    // and bare forms of the same digits both match.
    std::string_view text = owner;
    if (text.starts_with("0x")) text.remove_prefix(2);
    return text == hex(account);
}

// The environment variable overrides the poll count. If it is unset, unparsable or "0", the count
// falls back to kDefaultPolls, so waiting can never be turned off.
std::uint64_t poll_limit() {
    const char* text = std::getenv("TAMBERLY_WAIT_RESOLVE_MAX_POLLS");
    if (text == nullptr) return kDefaultPolls;
    auto value = parse_u64(text);
    return value && *value > 0 ? *value : kDefaultPolls;
}

}  // namespace

// Trims ASCII whitespace at both ends and lowercases A–Z before checking, then accepts only a–z,
// 0–9 and '.'. For example, "  Bob.0042\n" becomes "bob.0042", while "bob smith" fails on its
// inner space. The letters.digits shape is left to callers.
Result<std::string> normalize_claim_username(std::string_view text) {
    constexpr std::string_view kSpace = " \t\n\r\f\v";
    auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return fail("username must not be empty");
    auto last = text.find_last_not_of(kSpace);
    std::string out(text.substr(first, last - first + 1));
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.';
        if (!ok) return fail("username contains invalid characters");
    }
    return out;
}

// Returns an empty optional when the name has no owner and the owner text otherwise. A failed
// lookup becomes an error that carries only the client's message.
Result<std::optional<std::string>> resolve_username_owner(std::string_view username) {
    auto client = new_client();
    if (!client) return std::unexpected(std::move(client.error()));
    auto owner = client->resolve_username(username, kNetwork);
    if (!owner) return fail(owner.error().message());
    return *owner;
}

// Re-reads the owner of full_username until it names material.account_id or poll_limit() polls
// have passed. A lookup error ends the wait at once instead of counting as a miss.
Result<> wait_resolve(const AttestationMaterial& material) {
    const std::uint64_t polls = poll_limit();
    auto client = new_client();
    if (!client) return std::unexpected(std::move(client.error()));
    err_line("waiting for Resources::UsernameOwnerOf[" + material.full_username + "] => 0x" +
             hex(material.account_id));
    for (std::uint64_t i = 1; i <= polls; ++i) {
        // The sleep also comes before the first lookup, so even a name that is already registered
        // costs one three-second wait.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        auto owner = client->resolve_username(material.full_username, kNetwork);
        if (!owner) return fail(owner.error().message());
        // A name owned by another account counts as not visible yet, so polling runs on to the
        // limit rather than failing early.
        if (*owner && owned_by(**owner, material.account_id)) {
            err_line("registration confirmed after " + std::to_string(i) + " poll(s)");
            return {};
        }
        err_line("poll " + std::to_string(i) + ": username owner not visible yet");
    }
    return fail("username registration not observed for " + material.full_username +
                " after polling");
}

// Submits the attestation signed with the development seed, then blocks in wait_resolve. Success
// therefore means the chain showed the name owned by the account, not only that a transaction was
// sent.
Result<> alice_attest_material(const AttestationMaterial& material) {
    auto client = new_client();
    if (!client) return std::unexpected(std::move(client.error()));
    err_line("candidateAccountId=0x" + hex(material.account_id));
    err_line("fullUsername=" + material.full_username);
    err_line("submitting PeopleLite.attest via Alice verifier...");
    auto seed = velmora_chain::registration::dev_seed();
    if (!seed) return fail(seed.error());
    // Any failure before this call, including a missing seed, stops the command before anything is
    // submitted.
    auto hash = client->attest_lite_person(
        velmora_chain_core::default_attestation_endpoint(), material.account_id,
        material.candidate_signature, material.ring_vrf_key, material.proof_of_ownership,
        material.consumer_registration_signature, material.identifier_key, material.full_username,
        std::nullopt, seed->span());
    if (!hash) return fail(hash.error().message());
    // The hash is logged before the wait, so it is known even if polling later times out.
    err_line("attest tx_hash=0x" + hex(*hash));
    return wait_resolve(material);
}

// A name with a dot must already be letters.four-digits; a bare name gets a random unowned suffix.
// The chain then decides the outcome: an unowned name is attested and awaited, a name this account
// owns succeeds again without attesting, and any other owner is an error.
Result<> claim_username(std::string_view mnemonic, std::string_view username) {
    auto name = normalize_claim_username(username);
    if (!name) return std::unexpected(std::move(name.error()));
    std::string full;
    // Only a dot selects the explicit path. "bob0042" has no dot, so it fails the letters-only
    // check below.
    if (name->find('.') != std::string::npos) {
        if (!is_exact_full_username(*name)) {
            return fail("username must match <lowercase-letters>.<4-digits>");
        }
        full = *name;
    } else {
        for (char c : *name) {
            if (c < 'a' || c > 'z') {
                return fail(
                    "username must contain lowercase letters only unless an explicit suffix is "
                    "provided");
            }
        }
        std::optional<Error> last_error;
        // A taken candidate and a failed lookup both move on to the next attempt. The loop ends
        // early once an unowned candidate is found.
        for (int attempt = 0; attempt < kClaimAttempts && full.empty(); ++attempt) {
            std::string candidate = *name + "." + draw_digits(digit_seed(now_millis()));
            auto owner = resolve_username_owner(candidate);
            if (owner && !*owner) {
                full = candidate;
            } else if (!owner) {
                last_error = owner.error();
            }
        }
        if (full.empty()) {
            // The last lookup error, if any, tells an unreachable node from eight taken names.
            if (last_error)
                return fail("unable to reserve an available username suffix", *last_error);
            return fail("unable to reserve an available username suffix");
        }
    }

    // Material is derived only after the suffix is fixed, because the registration signature
    // covers the full username.
    auto material = attestation_material_for_mnemonic_and_username(mnemonic, full);
    if (!material) return std::unexpected(std::move(material.error()));
    // Looked up again because an explicit name skipped the suffix loop, and a drawn name may have
    // been taken since.
    auto owner = resolve_username_owner(full);
    if (!owner) return std::unexpected(std::move(owner.error()));
    if (!*owner) {
        if (auto attested = alice_attest_material(*material); !attested) return attested;
    } else if (!owned_by(**owner, material->account_id)) {
        return fail("username already taken: " + full);
    }
    return print_json({{"accountIdHex", hex_prefixed(material->account_id)},
                       {"fullUsername", material->full_username},
                       {"identifierKey", hex_prefixed(material->identifier_key)},
                       {"preferredDigits", material->preferred_digits},
                       {"username", material->username}});
}

Result<> cmd_claim_username(Args args) {
    if (auto ok = check_settings({Setting::DevKey}); !ok) return ok;
    auto flags = FlagReader("claim-username").value("--mnemonic").value("--username").read(args);
    if (!flags) return std::unexpected(flags.error());
    if (auto ok = flags->require({"--mnemonic", "--username"}); !ok) return ok;
    return claim_username(*flags->get("--mnemonic"), *flags->get("--username"));
}

// The name is normalized before lookup, so "Bob.0042" and "bob.0042" resolve alike. An unowned
// name prints a null accountIdHex instead of failing.
Result<> cmd_resolve_username(Args args) {
    auto flags = FlagReader("resolve-username").value("--username").read(args);
    if (!flags) return std::unexpected(flags.error());
    auto username = flags->need("--username");
    if (!username) return std::unexpected(username.error());
    auto name = normalize_claim_username(*username);
    if (!name) return std::unexpected(std::move(name.error()));
    auto owner = resolve_username_owner(*name);
    if (!owner) return std::unexpected(std::move(owner.error()));
    return print_json({{"accountIdHex", *owner ? nlohmann::json(**owner) : nlohmann::json()},
                       {"username", *name}});
}

Result<> cmd_resolve_identity(Args args) {
    auto flags = FlagReader("resolve-identity").value("--account-id").read(args);
    if (!flags) return std::unexpected(flags.error());
    auto account = flags->need("--account-id");
    if (!account) return std::unexpected(account.error());
    // Adds "0x" only when it is missing, so "ab12" becomes "0xab12". No hex check happens here.
    std::string text =
        account->size() >= 2 && account->starts_with("0x") ? *account : "0x" + *account;
    auto client = new_client();
    if (!client) return std::unexpected(std::move(client.error()));
    auto record = client->resolve_identity(text, kNetwork);
    if (!record) return fail(record.error().message());
    nlohmann::json out = {{"accountIdHex", text},
                          {"fullUsername", nullptr},
                          {"identifierKey", nullptr},
                          {"liteUsername", nullptr}};
    // With no record, every field except accountIdHex stays null. With a record, fullUsername
    // stays null if the record has none.
    if (*record) {
        const auto& info = **record;
        if (info.full_username) out["fullUsername"] = *info.full_username;
        out["identifierKey"] = hex_prefixed(info.identifier_key);
        out["liteUsername"] = info.lite_username;
    }
    return print_json(out);
}

// Only waits for the material read from the --material file; nothing is submitted.
Result<> cmd_wait_resolve(Args args) {
    auto flags = FlagReader("wait-resolve").value("--material").read(args);
    if (!flags) return std::unexpected(flags.error());
    auto path = flags->need("--material");
    if (!path) return std::unexpected(path.error());
    auto material = AttestationMaterial::from_file(*path);
    if (!material) return std::unexpected(std::move(material.error()));
    return wait_resolve(*material);
}

Result<> cmd_alice_attest(Args args) {
    if (auto ok = check_settings({Setting::DevKey}); !ok) return ok;
    auto flags = FlagReader("alice-attest").value("--material").read(args);
    if (!flags) return std::unexpected(flags.error());
    // A given file is attested as it stands. Without one, a fresh mnemonic and guest name are
    // generated.
    if (auto path = flags->get("--material")) {
        auto material = AttestationMaterial::from_file(*path);
        if (!material) return std::unexpected(std::move(material.error()));
        return alice_attest_material(*material);
    }
    auto material = fresh_attestation_material();
    if (!material) return std::unexpected(std::move(material.error()));
    // The fresh material goes to standard output first, so the registered account's mnemonic
    // is never lost; a write that fails ends the command before anything is attested.
    if (auto printed = print_json(material->file_json()); !printed) return printed;
    return alice_attest_material(*material);
}

}  // namespace quillon
