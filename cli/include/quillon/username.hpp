#pragma once
// Usernames on the test People chain: normalising a claim, owner lookups, the attestation and
// the wait until a registration shows.
#include <optional>
#include <string>
#include <string_view>

#include "quillon/error.hpp"
#include "quillon/material.hpp"

namespace quillon {

// Trimmed, A-Z lower-cased; only a-z, 0-9 and dots.
Result<std::string> normalize_claim_username(std::string_view text);
// The owner ("0x" and 64 hex digits) of a name on the test People chain, or none.
Result<std::optional<std::string>> resolve_username_owner(std::string_view username);
// Polls every 3 seconds (TAMBERLY_WAIT_RESOLVE_MAX_POLLS times, default 40) until the material's
// full username resolves to its account.
Result<> wait_resolve(const AttestationMaterial& material);
// Attests the material with the development verifier key, then waits for it.
Result<> alice_attest_material(const AttestationMaterial& material);
Result<> claim_username(std::string_view mnemonic, std::string_view username);

}  // namespace quillon
