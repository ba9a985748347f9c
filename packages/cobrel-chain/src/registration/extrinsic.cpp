/*
 * Builds SCALE-encoded signed extrinsics in the version 4 layout. scale_bytes writes a compact
 * length before the raw bytes. build_people_next_extrinsic signs call, extension bytes, versions
 * and genesis hash, then assembles and length-prefixes the extrinsic body.
 */
#include "velmora_chain/registration.hpp"
#include "velmora_encoding/statement_store.hpp"
#include "velmora_scale/scale.hpp"

namespace velmora_chain::registration {

namespace {

using velmora_scale::put_bytes;
using velmora_scale::put_compact;
using velmora_scale::put_u32;

}  // namespace

// Three input bytes become 0x0c followed by them, since compact encodes a small length n as n <<
// 2.
Bytes scale_bytes(std::span<const std::uint8_t> bytes) {
    Bytes out;
    put_compact(out, static_cast<std::uint32_t>(bytes.size()));
    put_bytes(out, bytes);
    return out;
}

Result<Bytes> build_people_next_extrinsic(std::span<const std::uint8_t> call,
                                          std::uint32_t spec_version,
                                          std::uint32_t transaction_version, const Hash& genesis,
                                          std::uint32_t nonce,
                                          const velmora_sr25519::Keypair& signer) {
    // The nonce sits inside the extension bytes, and the same bytes are both signed and sent in
    // the body.
    Bytes extra(11, 0x00);
    put_compact(extra, nonce);
    extra.push_back(0x00);
    extra.push_back(0x00);

    Bytes payload;
    payload.reserve(call.size() + extra.size() + 72);
    put_bytes(payload, call);
    put_bytes(payload, extra);
    put_u32(payload, spec_version);
    put_u32(payload, transaction_version);
    // The genesis hash is written twice into the signed payload, and neither copy reaches the
    // body.
    put_bytes(payload, genesis);
    put_bytes(payload, genesis);
    // Payloads longer than 256 bytes are signed through their blake2b-256 hash, as Substrate
    // expects.
    if (payload.size() > 256) {
        const auto hash = velmora_encoding::statement_store::blake2b_256(payload);
        payload.assign(hash.begin(), hash.end());
    }
    const auto signature = signer.sign(payload, "substrate");

    Bytes body;
    body.reserve(2 + 32 + 1 + 64 + extra.size() + call.size());
    // 0x84 marks a signed version 4 extrinsic; 0x00 picks an account-id address, and 0x01 below
    // marks an sr25519 signature.
    body.push_back(0x84);
    body.push_back(0x00);
    put_bytes(body, signer.public_key());
    body.push_back(0x01);
    put_bytes(body, signature);
    put_bytes(body, extra);
    put_bytes(body, call);
    return scale_bytes(body);
}

}  // namespace velmora_chain::registration
