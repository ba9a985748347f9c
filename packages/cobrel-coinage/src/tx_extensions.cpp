/*
 * Builds the signed-extension bytes, signing payloads and finished extrinsics for transfers.
 * encode_signed_extension_full writes either a short form, holding only nonce and tip, or a full
 * form that also carries an optional value and the AsCoinage option, closed by put_extension_tail.
 * signing_payload and build_signed_extrinsic pair that extra with encode_additional_signed. The
 * payload is call, extra and additional in that order, hashed when long, while the signed
 * extrinsic carries call and extra but never the additional bytes. build_v5_short_extrinsic
 * instead wraps the short extra in a general header with no signer or signature.
 */
#include "velmora_coinage/tx_extensions.hpp"

#include "velmora_encoding/statement_store.hpp"
#include "velmora_scale/scale.hpp"

namespace velmora_coinage {

namespace {

namespace scale = velmora_scale;

// Writes the Some tag, then the variant index (0 for AsCoin, 2 for AsUnloadToken, 4 for
// AsUnloadTokenFromOutput), then that variant's fields in fixed order. Changing any index or field
// order changes the bytes that get signed.
void put_as_coinage(Bytes& out, const AsCoinageInfo& value) {
    out.push_back(0x01);  // Some
    if (std::holds_alternative<AsCoin>(value)) {
        out.push_back(0x00);
    } else if (const auto* token = std::get_if<AsUnloadToken>(&value)) {
        out.push_back(0x02);
        out.push_back(0x01);  // proof kind: sr25519
        // Signature, account and alias_proofs are written raw with no length prefix. alias_proofs
        // already holds its own compact count followed by the proof bytes.
        scale::put_bytes(out, token->proof.signature);
        scale::put_bytes(out, token->proof.account);
        scale::put_u32(out, token->period);
        scale::put_u32(out, token->counter);
        scale::put_bytes(out, token->alias_proofs);
    } else {
        const auto& from = std::get<AsUnloadTokenFromOutput>(value);
        out.push_back(0x04);
        out.push_back(from.coin_exponent);
        scale::put_u32(out, from.ring);
        scale::put_u32(out, from.revision);
        scale::put_bytes(out, from.token);
    }
}

GeneralError cannot_carry() {
    return GeneralError("the short transaction extension layout cannot carry an AsCoinage value");
}

}  // namespace

// Prefixes body with its compact-encoded length, as a whole extrinsic needs. An empty body yields
// only the prefix for zero.
Bytes length_prefixed(std::span<const std::uint8_t> body) {
    Bytes out = scale::encode_compact(body.size());
    scale::put_bytes(out, body);
    return out;
}

// Fails only when the short layout is asked to carry an AsCoinage value, because that layout has
// no place for it. In the full layout the restrict flag in the tail is set exactly when as_coinage
// is present.
std::expected<Bytes, GeneralError> encode_signed_extension_full(
    std::uint32_t nonce, uint128 tip, bool short_layout,
    const std::optional<AsCoinageInfo>& as_coinage, std::optional<std::uint32_t> value) {
    Bytes out;
    if (short_layout) {
        if (as_coinage) return std::unexpected(cannot_carry());
        out.push_back(0x00);
        scale::put_compact(out, nonce);
        scale::put_compact(out, tip);
        out.push_back(0x00);
        return out;
    }
    // Five fixed zero bytes lead the full layout. Every byte here is positional, so adding or
    // dropping one shifts all later fields.
    out.insert(out.end(), 5, 0x00);
    // A present value is written as 0x01, 0x00 and its compact number; when absent, a single 0x00
    // is written.
    if (value) {
        out.push_back(0x01);
        out.push_back(0x00);
        scale::put_compact(out, *value);
    } else {
        out.push_back(0x00);
    }
    out.push_back(0x00);
    if (as_coinage)
        put_as_coinage(out, *as_coinage);
    else
        out.push_back(0x00);
    put_extension_tail(out, as_coinage.has_value(), nonce, tip);
    return out;
}

void put_extension_tail(Bytes& out, bool restrict_origins, std::uint32_t nonce, uint128 tip) {
    out.push_back(0x00);
    out.push_back(restrict_origins ? 0x01 : 0x00);
    out.push_back(0x00);
    scale::put_compact(out, nonce);
    scale::put_compact(out, tip);
    out.push_back(0x00);
}

// Reserves 72 bytes: two 4-byte versions plus two 32-byte hashes.
Bytes encode_additional_signed(std::uint32_t spec_version, std::uint32_t transaction_version,
                               const H256& genesis, const H256& checkpoint) {
    Bytes out;
    out.reserve(72);
    scale::put_u32(out, spec_version);
    scale::put_u32(out, transaction_version);
    scale::put_bytes(out, genesis);
    scale::put_bytes(out, checkpoint);
    return out;
}

Bytes signing_payload_from_parts(std::span<const std::uint8_t> call,
                                 std::span<const std::uint8_t> extra,
                                 std::span<const std::uint8_t> additional) {
    Bytes payload;
    payload.reserve(call.size() + extra.size() + additional.size());
    scale::put_bytes(payload, call);
    scale::put_bytes(payload, extra);
    scale::put_bytes(payload, additional);
    // Payloads of up to kMaxUnhashedPayload bytes are signed as they are. Longer ones are replaced
    // by their 32-byte blake2b hash, so the signer gets a bounded input.
    if (payload.size() <= kMaxUnhashedPayload) return payload;
    const auto hash = velmora_encoding::statement_store::blake2b_256(payload);
    return Bytes(hash.begin(), hash.end());
}

namespace detail {
// Writes the version byte, address kind, signer key, signature kind, signature, extra and call in
// that order, then length-prefixes the result. The additional-signed bytes are covered by the
// signature but are not part of this body.
Bytes assemble_signed_extrinsic(std::span<const std::uint8_t> call,
                                const velmora_sr25519::PublicKey& signer,
                                const velmora_sr25519::Signature& signature,
                                std::span<const std::uint8_t> extra) {
    Bytes body;
    body.reserve(100 + extra.size() + call.size());
    body.push_back(0x84);  // signed, version 4
    body.push_back(0x00);  // address: account id
    scale::put_bytes(body, signer);
    body.push_back(0x01);  // signature: sr25519
    scale::put_bytes(body, signature);
    scale::put_bytes(body, extra);
    scale::put_bytes(body, call);
    return length_prefixed(body);
}
}  // namespace detail

Bytes build_signed_extrinsic_from_parts(std::span<const std::uint8_t> call,
                                        const velmora_sr25519::Keypair& signer,
                                        std::span<const std::uint8_t> extra,
                                        std::span<const std::uint8_t> additional) {
    // The payload must come from the same call and extra that assemble_signed_extrinsic writes, or
    // the signature will not match what is sent.
    const Bytes payload = signing_payload_from_parts(call, extra, additional);
    return detail::assemble_signed_extrinsic(call, signer.public_key(), signer.sign(payload),
                                             extra);
}

std::expected<Bytes, GeneralError> signing_payload(std::span<const std::uint8_t> call,
                                                   const TxInputs& in) {
    // standard_profile selects the short layout, and any AsCoinage value then makes this fail.
    auto extra = encode_signed_extension_full(in.nonce, in.tip, in.standard_profile, in.as_coinage);
    if (!extra) return std::unexpected(extra.error());
    return signing_payload_from_parts(
        call, *extra,
        encode_additional_signed(in.spec_version, in.transaction_version, in.genesis,
                                 in.checkpoint));
}

std::expected<Bytes, GeneralError> build_signed_extrinsic(std::span<const std::uint8_t> call,
                                                          const velmora_sr25519::Keypair& signer,
                                                          const TxInputs& in) {
    auto extra = encode_signed_extension_full(in.nonce, in.tip, in.standard_profile, in.as_coinage);
    if (!extra) return std::unexpected(extra.error());
    return build_signed_extrinsic_from_parts(
        call, signer, *extra,
        encode_additional_signed(in.spec_version, in.transaction_version, in.genesis,
                                 in.checkpoint));
}

std::expected<Bytes, GeneralError> build_v5_short_extrinsic(std::span<const std::uint8_t> call,
                                                            const TxInputs& in) {
    // Always uses the short layout, so inputs with as_coinage set fail here. The body has only the
    // header, the extra and the call.
    auto extra = encode_signed_extension_full(in.nonce, in.tip, true, in.as_coinage);
    if (!extra) return std::unexpected(extra.error());
    Bytes body{0x45, 0x00};  // general, version 5; extension version 0
    scale::put_bytes(body, *extra);
    scale::put_bytes(body, call);
    return length_prefixed(body);
}

}  // namespace velmora_coinage
