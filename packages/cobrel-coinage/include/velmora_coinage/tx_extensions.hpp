#pragma once
// Transaction extensions and the byte layouts of Coinage extrinsics: the fixed full and short
// extension layouts, the signing payload, signed version-4 extrinsics and the short version-5
// general form. Everything here is a pure computation; the builders that read a client's
// metadata are in tx_client.hpp.
//
// Errors: the one GeneralError "the short transaction extension layout cannot carry an
// AsCoinage value", from every builder given the short layout and an AsCoinage value.
// Thread: pure functions; any thread.
// Secrets: a signing key pair is only borrowed for one signature; nothing is kept.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "velmora_scale/scale.hpp"
#include "velmora_sr25519/sr25519.hpp"
#include "velmora_substrate/error.hpp"
#include "velmora_substrate/rpc.hpp"

namespace velmora_coinage {

using Bytes = std::vector<std::uint8_t>;
using velmora_scale::uint128;
using velmora_substrate::GeneralError;
using velmora_substrate::H256;

// Length of one ring-VRF alias proof inside an unload token.
inline constexpr std::size_t kAliasProofSize = 788;

struct UnloadTokenProof {
    std::array<std::uint8_t, 64> signature{};  // sr25519
    std::array<std::uint8_t, 32> account{};
};

// How the Coinage pallet is to pay for a transaction: with the coin that signs it, or with a
// free unload token.
struct AsCoin {};
struct AsUnloadToken {
    UnloadTokenProof proof;
    std::uint32_t period = 0;
    std::uint32_t counter = 0;
    // The SCALE list of alias proofs as sent: Compact count, then each proof of 788 bytes.
    Bytes alias_proofs;
};
// Paying with a token taken from an earlier output (never built by this kit).
struct AsUnloadTokenFromOutput {
    std::uint8_t coin_exponent = 0;
    std::uint32_t ring = 0;
    std::uint32_t revision = 0;
    Bytes token;
};
using AsCoinageInfo = std::variant<AsCoin, AsUnloadToken, AsUnloadTokenFromOutput>;

struct EncodedExtensionData {
    Bytes extra;       // carried in the extrinsic
    Bytes additional;  // only signed
};

// What every builder takes besides the call. Coinage transactions are immortal and carry no
// tip: callers pass tip 0 and the genesis hash as checkpoint.
struct TxInputs {
    std::uint32_t nonce = 0;
    std::uint32_t spec_version = 0;
    std::uint32_t transaction_version = 0;
    H256 genesis{};
    H256 checkpoint{};
    uint128 tip = 0;
    std::optional<AsCoinageInfo> as_coinage;
    // Off: the Coinage layouts. On: a standard parachain's extensions. Off everywhere in the kit.
    bool standard_profile = false;
};

// Signing payloads longer than this are signed as their BLAKE2b-256 hash.
inline constexpr std::size_t kMaxUnhashedPayload = 256;

// The fixed full layout (`short_layout` off) or the short one: 00, nonce, tip, 00. The short
// layout has no place for an AsCoinage value and refuses one. `value`, full layout only, is
// carried as 01 00 Compact(value) in place of the single 00 after the five leading zero bytes.
// Returns: the extension bytes carried in the extrinsic. Errors: the short-layout refusal.
std::expected<Bytes, GeneralError> encode_signed_extension_full(
    std::uint32_t nonce, uint128 tip, bool short_layout,
    const std::optional<AsCoinageInfo>& as_coinage, std::optional<std::uint32_t> value = {});

// What the full layout carries after the AsCoinage value, and what an unload's inherited
// implication signs: VerifyMultiSignature (disabled), RestrictOrigins, CheckMortality (immortal),
// CheckNonce, ChargeAssetTxPayment (tip, no asset).
void put_extension_tail(Bytes& out, bool restrict_origins, std::uint32_t nonce, uint128 tip);

// Returns: spec version, transaction version (both u32 little-endian), genesis and
// checkpoint: 72 bytes.
Bytes encode_additional_signed(std::uint32_t spec_version, std::uint32_t transaction_version,
                               const H256& genesis, const H256& checkpoint);

// Returns: call ++ extra ++ additional, or its BLAKE2b-256 hash when longer than 256 bytes.
Bytes signing_payload_from_parts(std::span<const std::uint8_t> call,
                                 std::span<const std::uint8_t> extra,
                                 std::span<const std::uint8_t> additional);

// Signs the payload of (call, extra, additional) with `signer` and assembles the version-4
// extrinsic; the signer's account is the key pair's public key.
// Returns: the Compact-length-prefixed extrinsic.
Bytes build_signed_extrinsic_from_parts(std::span<const std::uint8_t> call,
                                        const velmora_sr25519::Keypair& signer,
                                        std::span<const std::uint8_t> extra,
                                        std::span<const std::uint8_t> additional);

// The payload of the fixed layouts, and the version-4 extrinsic signed over exactly that payload.
// `in.standard_profile` selects the short layout here (it then refuses `in.as_coinage`).
// Returns: the payload; the Compact-length-prefixed extrinsic. Errors: the short-layout refusal.
std::expected<Bytes, GeneralError> signing_payload(std::span<const std::uint8_t> call,
                                                   const TxInputs& in);
std::expected<Bytes, GeneralError> build_signed_extrinsic(std::span<const std::uint8_t> call,
                                                          const velmora_sr25519::Keypair& signer,
                                                          const TxInputs& in);

// The short version-5 general form: 45 00, the short extension layout, the call; unsigned.
// Returns: the Compact-length-prefixed extrinsic. Errors: the short-layout refusal (any
// `in.as_coinage`).
std::expected<Bytes, GeneralError> build_v5_short_extrinsic(std::span<const std::uint8_t> call,
                                                            const TxInputs& in);

// Returns: the Compact length prefix of `body`, then `body`.
Bytes length_prefixed(std::span<const std::uint8_t> body);

namespace detail {
// The version-4 layout around an existing signature: Compact length, 84, 00, signer, 01,
// signature, extra, call. Only for checking layouts; builders sign themselves.
// Returns: the Compact-length-prefixed extrinsic.
Bytes assemble_signed_extrinsic(std::span<const std::uint8_t> call,
                                const velmora_sr25519::PublicKey& signer,
                                const velmora_sr25519::Signature& signature,
                                std::span<const std::uint8_t> extra);
}  // namespace detail

}  // namespace velmora_coinage
