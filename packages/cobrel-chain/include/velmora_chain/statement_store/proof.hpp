#pragma once
// Checks the authenticity proof of an encoded statement as a node pushed it: an sr25519
// (context "substrate") or Ed25519 signature over the statement's fields without the proof.
// A node relays what others signed, so a statement reaches an application with a signer only
// when that signer's signature verified here.
// Thread: pure functions; any thread. Secrets: none (signatures and public keys).
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "velmora_encoding/statement_store.hpp"

namespace velmora_chain::statement_store {

enum class ProofCheck {
    Verified,  // exactly one proof, an sr25519/Ed25519 signature, and it verifies
    Unsigned,  // no signer can be named: no proof, only an on-chain or secp256k1 proof, or
               // several proofs (every signature among them verifies)
};

// Checks every signature proof of walked fields against their signed payload. Returns
// Verified when the statement's signer proof (velmora_encoding's signer_proof) verified, else
// Unsigned. Errors: "sr25519 signature does not verify", "Ed25519 signature does not verify".
// Ed25519 proofs are checked by libsodium's strict rule (small-order and non-canonical keys and
// R refused; see proof.cpp). Thread: any. Secrets: none.
std::expected<ProofCheck, std::string> check_statement_proofs(
    const velmora_encoding::statement_store::StatementFields& fields);

// Checks the proofs of `fields` and leaves `statement` (read from those fields) its signer and
// signature only when they verified. Errors: as check_statement_proofs. Thread: any.
std::expected<void, std::string> admit_signer(
    const velmora_encoding::statement_store::StatementFields& fields,
    velmora_encoding::statement_store::Statement& statement);

// Walks the statement's fields, then check_statement_proofs. `priority_dialect` selects the
// width of field 2, as for decoding. Returns: Verified or Unsigned. Errors: the field walk's
// text, or a signature proof that does not verify (a forgery, or corrupt).
std::expected<ProofCheck, std::string> verify_statement_proof(
    std::span<const std::uint8_t> statement, bool priority_dialect);

// Decodes a relayed statement and checks its proof. Returns: the statement, whose signer (and
// signature) are set only when its proof verified. Errors: the decoder's or the check's text.
std::expected<velmora_encoding::statement_store::Statement, std::string> decode_verified_statement(
    std::span<const std::uint8_t> statement, bool priority_dialect);

}  // namespace velmora_chain::statement_store
