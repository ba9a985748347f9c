#pragma once
// Usernames on the test People chain: normalising a claim, owner lookups, the attestation and
// the wait until a registration shows. Each lookup makes a fresh chain client over a new
// directory under $TMPDIR ("tarvik-chain-db-{millis}"), which is not removed afterwards.
//
// Errors: lookups and submissions fail with the chain client's message as the error's text.
// Thread: blocking calls on the calling thread; progress lines go to standard error.
// Secrets: the development verifier seed is read into a wiping buffer for one attestation; the
// mnemonic is only borrowed.
#include <optional>
#include <string>
#include <string_view>

#include "quillon/error.hpp"
#include "quillon/material.hpp"

namespace quillon {

// Returns: the name trimmed of ASCII white space, A-Z lower-cased. Errors: "username must not be
// empty", "username contains invalid characters" (anything but a-z, 0-9 and dots).
Result<std::string> normalize_claim_username(std::string_view text);
// Returns: the owner ("0x" and 64 hex digits) of a name on the test People chain, or none.
// Errors: "create {dir}" for the client's directory, the lookup's message.
Result<std::optional<std::string>> resolve_username_owner(std::string_view username);
// Polls every 3 seconds (TAMBERLY_WAIT_RESOLVE_MAX_POLLS times, default 40) until the material's
// full username resolves to its account (an unset, unparsable or zero setting is 40).
// Errors: those of resolve_username_owner; "username registration not observed for {name}
// after polling".
Result<> wait_resolve(const AttestationMaterial& material);
// Attests the material with the development verifier key, then waits for it.
// Errors: the development seed's setting error, the attestation's message, those of wait_resolve.
Result<> alice_attest_material(const AttestationMaterial& material);
// Builds the material for the name (a bare name of letters gets a free four-digit suffix, tried
// up to 8 times), attests it unless the account already owns it, prints the result JSON.
// Errors: those of normalize_claim_username; "username must match
// <lowercase-letters>.<4-digits>", "username must contain lowercase letters only unless an
// explicit suffix is provided", "unable to reserve an available username suffix" (over the last
// lookup error, if any), "username already taken: {name}", the material's and attestation's.
Result<> claim_username(std::string_view mnemonic, std::string_view username);

}  // namespace quillon
