#include "velmora_chain/statement_store/proof.hpp"

#include <sodium.h>

#include "velmora_secret/random.hpp"
#include "velmora_sr25519/sr25519.hpp"

namespace velmora_chain::statement_store {
namespace {

namespace ss = velmora_encoding::statement_store;

// Ed25519 statement proofs are checked by libsodium's strict rule, not by platform/ed25519's
// ordinary one (kept there for peers whose keys we already know). A relayed statement names
// its own key, so the key is as hostile as the signature: under the ordinary cofactorless
// equation a small-order key with a small-order R and S = 0 "signs" a share of all messages,
// letting anyone mint statements under a key nobody holds. The strict rule refuses small-order
// keys and R and non-canonical encodings, and accepts no signature the ordinary rule refuses.
bool verifies(const ss::ProofField& p, std::span<const std::uint8_t> payload) {
    if (p.kind == ss::ProofKind::Sr25519) {
        return velmora_sr25519::verify(
            std::span<const std::uint8_t, 32>(p.signer.data(), 32), payload,
            std::span<const std::uint8_t, 64>(p.signature.data(), 64), "substrate");
    }
    velmora_secret::ensure_sodium();
    return crypto_sign_verify_detached(p.signature.data(), payload.data(), payload.size(),
                                       p.signer.data()) == 0;
}

}  // namespace

std::expected<ProofCheck, std::string> check_statement_proofs(const ss::StatementFields& fields) {
    for (const auto& p : fields.proofs) {
        if (p.kind != ss::ProofKind::Sr25519 && p.kind != ss::ProofKind::Ed25519) continue;
        if (!verifies(p, fields.signed_payload))
            return std::unexpected(p.kind == ss::ProofKind::Sr25519
                                       ? "sr25519 signature does not verify"
                                       : "Ed25519 signature does not verify");
    }
    return ss::signer_proof(fields) ? ProofCheck::Verified : ProofCheck::Unsigned;
}

std::expected<void, std::string> admit_signer(const ss::StatementFields& fields,
                                              ss::Statement& statement) {
    auto proof = check_statement_proofs(fields);
    if (!proof) return std::unexpected(std::move(proof.error()));
    if (*proof != ProofCheck::Verified) {
        statement.signer.reset();
        statement.signature.reset();
    }
    return {};
}

std::expected<ProofCheck, std::string> verify_statement_proof(std::span<const std::uint8_t> bytes,
                                                              bool priority_dialect) {
    auto fields = ss::walk_statement(bytes, priority_dialect);
    if (!fields) return std::unexpected(std::move(fields.error()));
    return check_statement_proofs(*fields);
}

std::expected<ss::Statement, std::string> decode_verified_statement(
    std::span<const std::uint8_t> bytes, bool priority_dialect) {
    auto fields = ss::walk_statement(bytes, priority_dialect);
    if (!fields) return std::unexpected(std::move(fields.error()));
    ss::Statement statement = ss::to_statement(*fields);
    if (auto admitted = admit_signer(*fields, statement); !admitted)
        return std::unexpected(std::move(admitted.error()));
    return statement;
}

}  // namespace velmora_chain::statement_store
