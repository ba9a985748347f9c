/*
 * Makes sure a public key holds a statement allowance on a chain, writing one through a sudo
 * extrinsic signed by the development key when it is missing. The flow reads the allowance
 * storage, checks that the development key is the chain's Sudo key, and gathers runtime version,
 * genesis hash, metadata indices and nonce. It then builds, signs and submits the call and polls
 * storage until the allowance appears or the polls run out. Any failed query ends the whole call
 * with that error.
 */
#include <chrono>
#include <thread>

#include "dev_key.hpp"
#include "velmora_chain/registration.hpp"
#include "velmora_chain_core/registration.hpp"
#include "velmora_encoding/ss58.hpp"
#include "velmora_log/log.hpp"
#include "velmora_text/format.hpp"
#include "velmora_text/hex.hpp"

namespace velmora_chain::registration {

namespace {

using velmora_text::fmt;
namespace core = velmora_chain_core::registration;
using namespace std::chrono_literals;

constexpr std::string_view kTarget = "velmora_chain::registration";
constexpr std::string_view kAllowancePrefix = ":statement_allowance:";
constexpr std::string_view kSudoKeyItem =
    "0x5c0d1176a568c1f92944340dbfed9e9c530ebca703c85910e7164cb7d1c9e47b";
// Two little-endian u32 values: 50 statements, 51200 bytes.
constexpr std::array<std::uint8_t, 8> kAllowanceValue = {0x32, 0, 0, 0, 0x00, 0xc8, 0, 0};
// With a 3-second interval, 10 polls sleep 30 seconds in all; the requests themselves add to that.
constexpr int kPolls = 10;
constexpr auto kPollInterval = 3s;
// The whole poll, its requests included, ends here at the latest.
constexpr auto kPollDeadline = 60s;

// The storage key is the prefix's 21 bytes followed by the 32 key bytes, 53 bytes in all.
Bytes allowance_key(const std::array<std::uint8_t, 32>& public_key) {
    Bytes key(kAllowancePrefix.begin(), kAllowancePrefix.end());
    key.insert(key.end(), public_key.begin(), public_key.end());
    return key;
}

}  // namespace

// The public half of the development keypair, whose seed comes from its setting or a default.
Result<velmora_sr25519::PublicKey> alice_public_key() {
    auto key = detail::dev_keypair();
    if (!key) return std::unexpected(key.error());
    return key->public_key();
}

// Succeeds only when Sudo::Key is set, decodes as hex, and equals the development public key byte
// for byte.
Result<void> ensure_alice_is_sudo_key(ChainId chain) {
    auto value = core::query_storage(kSudoKeyItem, chain);
    if (!value) return std::unexpected(value.error());
    if (!*value)
        return std::unexpected(
            std::string("Sudo::Key is not set; Alice/Sudo storage provisioning is unavailable"));
    auto bytes = velmora_text::hex_decode(**value);
    if (!bytes) return std::unexpected(fmt("invalid Sudo::Key hex: {}", **value));
    auto alice = alice_public_key();
    if (!alice) return std::unexpected(alice.error());
    // The size check comes first, so std::equal never reads past the 32 bytes of the development
    // key.
    if (bytes->size() == 32 && std::equal(bytes->begin(), bytes->end(), alice->begin())) return {};
    return std::unexpected(
        fmt("Alice is not the current Sudo key (sudo={}, alice={}); use "
            "PeopleLite attestation or a pre-provisioned signer instead",
            velmora_text::hex_prefixed(*bytes), velmora_text::hex_prefixed(*alice)));
}

// Does nothing when the allowance key already has a value, so repeated calls submit at most one
// extrinsic while the value stays set.
Result<void> ensure_statement_allowance(const std::array<std::uint8_t, 32>& public_key,
                                        ChainId chain) {
    const auto key = allowance_key(public_key);
    const auto key_hex = velmora_text::hex_prefixed(key);
    const auto pk_hex = velmora_text::hex_prefixed(public_key);
    velmora_log::info(
        kTarget, fmt("[registration] ensure_statement_allowance: checking for pubkey {}", pk_hex));
    auto existing = core::query_storage(key_hex, chain);
    if (!existing) return std::unexpected(existing.error());
    if (*existing) {
        velmora_log::info(kTarget, "[registration] allowance already exists");
        return {};
    }
    velmora_log::info(kTarget,
                      "[registration] no allowance found \u2014 will submit sudo extrinsic");

    // Checked before anything is built, since a sudo call from any other key could not write the
    // storage.
    if (auto sudo = ensure_alice_is_sudo_key(chain); !sudo) return sudo;
    auto version = core::query_runtime_version(chain);
    if (!version) return std::unexpected(version.error());
    auto genesis = core::query_block_hash(0, chain);
    if (!genesis) return std::unexpected(genesis.error());
    auto metadata = core::query_raw_metadata(chain);
    if (!metadata) return std::unexpected(metadata.error());
    auto indices = parse_pallet_indices(*metadata);
    if (!indices) return std::unexpected(indices.error());
    auto alice = alice_public_key();
    if (!alice) return std::unexpected(alice.error());
    // The nonce is looked up by the development key's SS58 address with the generic prefix 42.
    auto nonce =
        core::query_account_nonce(velmora_encoding::ss58::encode_ss58_address(*alice, 42), chain);
    if (!nonce) return std::unexpected(nonce.error());

    // Sudo.sudo(System.set_storage([(key, value)])).
    Bytes call = {indices->second, 0x00, indices->first, 0x04, 0x04};
    // The call is the Sudo pallet index, call 0, the System index, call 4, and the compact count
    // 0x04 for one pair. Key and value follow, each length-prefixed: the 53-byte key gets 0xd4 (53
    // << 2 = 212), the 8-byte value 0x20.
    const auto k = scale_bytes(key);
    const auto v = scale_bytes(kAllowanceValue);
    call.insert(call.end(), k.begin(), k.end());
    call.insert(call.end(), v.begin(), v.end());
    auto extrinsic = build_signed_extrinsic(call, version->spec_version,
                                            version->transaction_version, *genesis, *nonce);
    if (!extrinsic) return std::unexpected(extrinsic.error());

    velmora_log::info(kTarget, fmt("[registration] submitting allowance extrinsic ({} bytes)",
                                   extrinsic->size()));
    auto tx = core::submit_extrinsic(velmora_text::hex_prefixed(*extrinsic), chain);
    if (!tx) return std::unexpected(tx.error());
    velmora_log::info(kTarget,
                      fmt("[registration] allowance extrinsic submitted, tx_hash={}", *tx));

    // The deadline caps total time even when slow storage queries stretch each attempt.
    const auto deadline = std::chrono::steady_clock::now() + kPollDeadline;
    for (int attempt = 1; attempt <= kPolls; ++attempt) {
        // Sleeping before the first read gives the extrinsic time to be included.
        std::this_thread::sleep_for(kPollInterval);
        // Checked after the sleep, so no query starts once the deadline has passed.
        if (std::chrono::steady_clock::now() >= deadline) break;
        auto value = core::query_storage(key_hex, chain);
        // A failed query aborts at once rather than counting as a pending attempt.
        if (!value) return std::unexpected(value.error());
        if (*value) {
            velmora_log::info(kTarget,
                              fmt("[registration] allowance confirmed for pubkey {}", pk_hex));
            return {};
        }
        velmora_log::info(kTarget,
                          fmt("[registration] allowance still pending after {}s (attempt {}/10)",
                              3 * attempt, attempt));
    }
    // Reached when every poll found no value or the deadline cut the loop short.
    return std::unexpected(
        fmt("extrinsic submitted (tx={}) but allowance not found after 30s", *tx));
}

}  // namespace velmora_chain::registration
