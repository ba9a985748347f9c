#pragma once
// Checks the authenticity proof of an encoded statement as a node pushed it: an sr25519
// (context "substrate") or Ed25519 signature over the statement's fields without the proof.
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace velmora_chain::statement_store {

// Success when the statement carries no signature proof (none, secp256k1 or on-chain: nothing
// this client can check) or when its sr25519/Ed25519 signature verifies; otherwise the reason.
// `priority_dialect` selects the width of field 2, as for decoding.
std::expected<void, std::string> verify_statement_proof(std::span<const std::uint8_t> statement,
                                                        bool priority_dialect);

}  // namespace velmora_chain::statement_store
