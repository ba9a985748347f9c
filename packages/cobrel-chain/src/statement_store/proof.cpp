#include "velmora_chain/statement_store/proof.hpp"

#include <sodium.h>

#include <optional>
#include <vector>

#include "velmora_encoding/statement_store.hpp"
#include "velmora_secret/random.hpp"
#include "velmora_sr25519/sr25519.hpp"

namespace velmora_chain::statement_store {

std::expected<void, std::string> verify_statement_proof(std::span<const std::uint8_t> bytes,
                                                        bool priority_dialect) {
    namespace ss = velmora_encoding::statement_store;
    auto count = ss::decode_compact_u32(bytes);
    if (!count) return std::unexpected(count.error());
    std::size_t pos = count->consumed;
    std::vector<std::uint8_t> payload;
    payload.reserve(bytes.size());
    std::optional<std::uint8_t> kind;  // 0 sr25519, 1 Ed25519: the last proof field counts
    std::span<const std::uint8_t> signature, signer;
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
                if (k <= 1) {
                    kind = k;
                    signature = bytes.subspan(pos + 1, 64);
                    signer = bytes.subspan(pos + 65, 32);
                } else {
                    kind.reset();
                }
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
                body = len->consumed + len->value;
                break;
            }
            default:
                return std::unexpected("unknown field tag: " + std::to_string(tag));
        }
        if (bytes.size() - pos < body) return std::unexpected("truncated field");
        pos += body;
        payload.insert(payload.end(), bytes.begin() + static_cast<std::ptrdiff_t>(start),
                       bytes.begin() + static_cast<std::ptrdiff_t>(pos));
    }
    if (!kind) return {};
    velmora_secret::ensure_sodium();
    bool ok;
    if (*kind == 0) {
        ok = velmora_sr25519::verify(std::span<const std::uint8_t, 32>(signer.data(), 32), payload,
                                     std::span<const std::uint8_t, 64>(signature.data(), 64),
                                     "substrate");
    } else {
        ok = crypto_sign_verify_detached(signature.data(), payload.data(), payload.size(),
                                         signer.data()) == 0;
    }
    if (!ok)
        return std::unexpected(*kind == 0 ? "sr25519 signature does not verify"
                                          : "Ed25519 signature does not verify");
    return {};
}

}  // namespace velmora_chain::statement_store
