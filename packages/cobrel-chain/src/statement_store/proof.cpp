#include "velmora_chain/statement_store/proof.hpp"

#include <sodium.h>

#include <vector>

#include "velmora_encoding/statement_store.hpp"
#include "velmora_secret/random.hpp"
#include "velmora_sr25519/sr25519.hpp"

namespace velmora_chain::statement_store {
namespace {

namespace ss = velmora_encoding::statement_store;

struct SignatureProof {
    std::uint8_t kind;  // 0 sr25519, 1 Ed25519
    std::span<const std::uint8_t> signature, signer;
};

bool verifies(const SignatureProof& p, std::span<const std::uint8_t> payload) {
    if (p.kind == 0) {
        return velmora_sr25519::verify(
            std::span<const std::uint8_t, 32>(p.signer.data(), 32), payload,
            std::span<const std::uint8_t, 64>(p.signature.data(), 64), "substrate");
    }
    velmora_secret::ensure_sodium();
    return crypto_sign_verify_detached(p.signature.data(), payload.data(), payload.size(),
                                       p.signer.data()) == 0;
}

}  // namespace

std::expected<ProofCheck, std::string> verify_statement_proof(std::span<const std::uint8_t> bytes,
                                                              bool priority_dialect) {
    auto count = ss::decode_compact_u32(bytes);
    if (!count) return std::unexpected(count.error());
    std::size_t pos = count->consumed;
    // The signed payload is every field but the proofs, in order. When those fields lie in one
    // run of the input (the proof first, as writers put it) the payload is read in place.
    std::size_t run_start = 0, run_end = 0;
    bool contiguous = true;
    std::vector<std::uint8_t> gathered;
    std::size_t proofs = 0;
    // Each takes 98 bytes of the input: as many as the input holds.
    std::vector<SignatureProof> signatures;
    // Every field consumes at least its tag byte, so the input bounds the loop.
    for (std::uint32_t i = 0; i < count->value; ++i) {
        if (pos >= bytes.size()) return std::unexpected("truncated field tag");
        const std::size_t start = pos;
        const std::uint8_t tag = bytes[pos++];
        std::size_t body = 0;
        switch (tag) {
            case 0: {
                if (pos >= bytes.size()) return std::unexpected("truncated proof variant");
                const std::uint8_t k = bytes[pos];
                body = k <= 1 ? 97 : k == 2 ? 99 : k == 3 ? 73 : 0;
                if (body == 0)
                    return std::unexpected("unknown proof variant: " + std::to_string(k));
                if (bytes.size() - pos < body) return std::unexpected("truncated proof");
                ++proofs;
                // Checked once the whole payload is known.
                if (k <= 1)
                    signatures.push_back(
                        {k, bytes.subspan(pos + 1, 64), bytes.subspan(pos + 65, 32)});
                pos += body;
                continue;  // the proof is not part of what it signs
            }
            case 1:
            case 3:
            case 4:
            case 5:
            case 6:
            case 7:
                body = 32;
                break;
            case 2:
                body = priority_dialect ? 4 : 8;
                break;
            case 8: {
                auto len = ss::decode_compact_u32(bytes.subspan(pos));
                if (!len) return std::unexpected("data len: " + len.error());
                if (bytes.size() - pos - len->consumed < len->value)
                    return std::unexpected("truncated field");
                body = len->consumed + len->value;
                break;
            }
            default:
                return std::unexpected("unknown field tag: " + std::to_string(tag));
        }
        if (bytes.size() - pos < body) return std::unexpected("truncated field");
        pos += body;
        if (contiguous && run_end == run_start) {
            run_start = start;
            run_end = pos;
        } else if (contiguous && run_end == start) {
            run_end = pos;
        } else {
            if (contiguous) {
                gathered.assign(bytes.begin() + static_cast<std::ptrdiff_t>(run_start),
                                bytes.begin() + static_cast<std::ptrdiff_t>(run_end));
                contiguous = false;
            }
            gathered.insert(gathered.end(), bytes.begin() + static_cast<std::ptrdiff_t>(start),
                            bytes.begin() + static_cast<std::ptrdiff_t>(pos));
        }
    }
    const std::span<const std::uint8_t> payload =
        contiguous ? bytes.subspan(run_start, run_end - run_start)
                   : std::span<const std::uint8_t>(gathered);
    for (const auto& p : signatures) {
        if (!verifies(p, payload))
            return std::unexpected(p.kind == 0 ? "sr25519 signature does not verify"
                                               : "Ed25519 signature does not verify");
    }
    return proofs == 1 && signatures.size() == 1 ? ProofCheck::Verified : ProofCheck::Unsigned;
}

std::expected<ss::Statement, std::string> decode_verified_statement(
    std::span<const std::uint8_t> bytes, bool priority_dialect) {
    auto statement = ss::decode_statement_with_dialect(bytes, priority_dialect);
    if (!statement) return std::unexpected(std::move(statement.error()));
    auto proof = verify_statement_proof(bytes, priority_dialect);
    if (!proof) return std::unexpected(std::move(proof.error()));
    if (*proof != ProofCheck::Verified) {
        statement->signer.reset();
        statement->signature.reset();
    }
    return statement;
}

}  // namespace velmora_chain::statement_store
