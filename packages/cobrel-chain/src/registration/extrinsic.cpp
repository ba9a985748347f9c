#include "velmora_chain/registration.hpp"
#include "velmora_encoding/statement_store.hpp"

namespace velmora_chain::registration {

namespace {

void append(Bytes& out, std::span<const std::uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void append_compact(Bytes& out, std::uint32_t n) {
    append(out, velmora_encoding::statement_store::encode_compact_u32(n));
}

void append_u32_le(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

Bytes scale_bytes(std::span<const std::uint8_t> bytes) {
    Bytes out;
    append_compact(out, static_cast<std::uint32_t>(bytes.size()));
    append(out, bytes);
    return out;
}

Result<Bytes> build_people_next_extrinsic(std::span<const std::uint8_t> call,
                                          std::uint32_t spec_version,
                                          std::uint32_t transaction_version, const Hash& genesis,
                                          std::uint32_t nonce,
                                          const velmora_sr25519::Keypair& signer) {
    Bytes extra(11, 0x00);
    append_compact(extra, nonce);
    extra.push_back(0x00);
    extra.push_back(0x00);

    Bytes payload;
    payload.reserve(call.size() + extra.size() + 72);
    append(payload, call);
    append(payload, extra);
    append_u32_le(payload, spec_version);
    append_u32_le(payload, transaction_version);
    append(payload, genesis);
    append(payload, genesis);
    if (payload.size() > 256) {
        const auto hash = velmora_encoding::statement_store::blake2b_256(payload);
        payload.assign(hash.begin(), hash.end());
    }
    const auto signature = signer.sign(payload, "substrate");

    Bytes body;
    body.reserve(2 + 32 + 1 + 64 + extra.size() + call.size());
    body.push_back(0x84);
    body.push_back(0x00);
    append(body, signer.public_key());
    body.push_back(0x01);
    append(body, signature);
    append(body, extra);
    append(body, call);
    return scale_bytes(body);
}

}  // namespace velmora_chain::registration
