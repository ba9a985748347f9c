/*
 * Exposes chain operations to the mobile layer. Each method converts its byte spans and
 * MobileNetwork into the fixed-size arrays and ChainId that velmora_chain expects, then calls one
 * identity, registration or statement-store function. Any error from that call is rewrapped as a
 * MobileError. Length checks run before the chain call, so a wrong-sized input fails with a
 * message naming the field and both sizes. The statement_store methods call free functions in the
 * store client and pass neither client_ nor data_dir_.
 */
#include "velmora_mobile/chain.hpp"

#include <algorithm>
#include <filesystem>

#include "velmora_chain/identity.hpp"
#include "velmora_chain/registration.hpp"
#include "velmora_chain/statement_store/client.hpp"

namespace velmora_mobile {
namespace {

namespace store = velmora_chain::statement_store::client;
using velmora_chain_core::ChainId;

// Copies a span into a std::array of exactly N bytes, or returns a chain error such as "candidate
// must be 32 bytes, got 31". Longer spans are rejected too, so the copy never writes past out.
template <std::size_t N>
std::expected<std::array<std::uint8_t, N>, MobileError> fixed(std::span<const std::uint8_t> bytes,
                                                              const char* name) {
    if (bytes.size() != N) {
        return std::unexpected(MobileError::chain(std::string(name) + " must be " +
                                                  std::to_string(N) + " bytes, got " +
                                                  std::to_string(bytes.size())));
    }
    std::array<std::uint8_t, N> out{};
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

}  // namespace

// Maps each MobileNetwork to the ChainId of the same name, one to one. The return after the switch
// is reached only for a value outside the listed enumerators, such as one cast from an integer.
ChainId chain_of(MobileNetwork network) {
    switch (network) {
        case MobileNetwork::PolkadotAssetHub:
            return ChainId::PolkadotAssetHub;
        case MobileNetwork::PaseoAssetHub:
            return ChainId::PaseoAssetHub;
        case MobileNetwork::PolkadotPeople:
            return ChainId::PolkadotPeople;
        case MobileNetwork::PaseoBulletin:
            return ChainId::PaseoBulletin;
        case MobileNetwork::Orvaline:
            return ChainId::Orvaline;
        case MobileNetwork::OrvalinePeople:
            return ChainId::OrvalinePeople;
        case MobileNetwork::PaseoPeopleNext:
            return ChainId::PaseoPeopleNext;
    }
    return static_cast<ChainId>(0xff);  // no chain: reads as Unknown, with no endpoints
}

// client_ reads the parameter data_dir, which is also moved into data_dir_. The config copy must
// happen before that move, which holds only while client_ is declared before data_dir_.
MobileChainClient::MobileChainClient(std::string data_dir, std::uint32_t backend)
    : client_(velmora_chain::ChainClient::with_config({std::string(kClientName), data_dir})),
      data_dir_(std::move(data_dir)),
      backend_(backend) {}

// There are three outcomes. A lookup failure becomes a chain error, a lookup that finds no record
// succeeds with an empty optional, and a found record is converted by consumer_info_to_mobile.
std::expected<std::optional<MobileConsumerInfo>, MobileError> MobileChainClient::resolve_identity(
    std::string_view account_id_hex, MobileNetwork network) const {
    auto record = velmora_chain::identity::resolve_identity(account_id_hex, chain_of(network));
    if (!record) return std::unexpected(MobileError::chain(record.error()));
    if (!*record) return std::nullopt;
    return consumer_info_to_mobile(**record);
}

std::expected<std::optional<std::string>, MobileError> MobileChainClient::resolve_username(
    std::string_view username, MobileNetwork network) const {
    auto owner = velmora_chain::identity::resolve_username(username, chain_of(network));
    if (!owner) return std::unexpected(MobileError::chain(owner.error()));
    // The owner string, or its absence, is passed through unchanged; only the lookup error is
    // rewrapped.
    return *owner;
}

std::expected<std::vector<std::uint8_t>, MobileError> MobileChainClient::attest_lite_person(
    std::string_view endpoint, std::span<const std::uint8_t> candidate,
    std::span<const std::uint8_t> candidate_signature, std::span<const std::uint8_t> ring_vrf_key,
    std::span<const std::uint8_t> proof_of_ownership,
    std::span<const std::uint8_t> consumer_registration_signature,
    std::span<const std::uint8_t> identifier_key, std::string_view username,
    const std::optional<std::vector<std::uint8_t>>& extra_payload,
    std::span<const std::uint8_t> verifier_secret) const {
    // Every fixed-size field is validated before any is stored in args. Checks run in parameter
    // order, so the first wrong field is the one reported.
    velmora_chain::registration::AttestArgs args;
    auto c = fixed<32>(candidate, "candidate");
    if (!c) return std::unexpected(c.error());
    auto cs = fixed<64>(candidate_signature, "candidate_signature");
    if (!cs) return std::unexpected(cs.error());
    auto rk = fixed<32>(ring_vrf_key, "ring_vrf_key");
    if (!rk) return std::unexpected(rk.error());
    auto po = fixed<96>(proof_of_ownership, "proof_of_ownership");
    if (!po) return std::unexpected(po.error());
    auto crs = fixed<64>(consumer_registration_signature, "consumer_registration_signature");
    if (!crs) return std::unexpected(crs.error());
    auto ik = fixed<65>(identifier_key, "identifier_key");
    if (!ik) return std::unexpected(ik.error());
    // verifier_secret goes into a SecretArray rather than through fixed, so its size is checked by
    // hand here. This check is also what makes first<32>() below valid.
    if (verifier_secret.size() != 32) {
        return std::unexpected(MobileError::chain("verifier_secret must be 32 bytes, got " +
                                                  std::to_string(verifier_secret.size())));
    }
    args.candidate = *c;
    args.candidate_signature = *cs;
    args.ring_vrf_key = *rk;
    args.proof_of_ownership = *po;
    args.consumer_registration_signature = *crs;
    args.identifier_key = *ik;
    args.username = std::string(username);
    // username and extra_payload have no length rule here and are copied as given.
    args.extra_payload = extra_payload;
    velmora_secret::SecretArray<32> secret(verifier_secret.first<32>());
    auto hash = velmora_chain::registration::attest_lite_person(endpoint, args, secret);
    if (!hash) return std::unexpected(MobileError::chain(hash.error()));
    // The attestation result is returned as a plain byte vector of whatever length the
    // registration call produced.
    return std::vector<std::uint8_t>(hash->begin(), hash->end());
}

std::expected<void, MobileError> MobileChainClient::ensure_statement_allowance(
    std::span<const std::uint8_t> public_key, MobileNetwork network) const {
    // The public key must be exactly 32 bytes. It is copied into an array because the registration
    // call takes a fixed-size key.
    if (public_key.size() != 32) {
        return std::unexpected(MobileError::chain("pubkey must be 32 bytes, got " +
                                                  std::to_string(public_key.size())));
    }
    std::array<std::uint8_t, 32> key{};
    std::copy(public_key.begin(), public_key.end(), key.begin());
    auto done = velmora_chain::registration::ensure_statement_allowance(key, chain_of(network));
    if (!done) return std::unexpected(MobileError::chain(done.error()));
    return {};
}

std::expected<void, MobileError> MobileChainClient::statement_store_init(
    std::string_view key_dir) const {
    auto started = store::init(std::filesystem::path(std::string(key_dir)));
    if (!started) return std::unexpected(MobileError::chain(started.error()));
    return {};
}

std::expected<void, MobileError> MobileChainClient::statement_store_init_with_wallet(
    std::string_view key_dir, const MobileWallet& wallet) const {
    // The wallet lock is held only while the key pair is read, never while the client starts.
    auto keypair = wallet.with_manager(
        kLogTarget, [](velmora_wallet::WalletManager& m) { return m.statement_store_keypair(); });
    // Wallet failures go through MobileError::from rather than MobileError::chain, so they keep
    // the wallet's own error kind.
    if (!keypair) return std::unexpected(MobileError::from(keypair.error()));
    store::init_with_keypair(std::filesystem::path(std::string(key_dir)), std::move(*keypair));
    return {};
}

std::expected<std::vector<std::uint8_t>, MobileError> MobileChainClient::statement_store_sign(
    std::span<const std::uint8_t> payload) const {
    auto signed_ = store::sign_payload(payload);
    if (!signed_) return std::unexpected(MobileError::chain(signed_.error()));
    // The signed result is flattened as its first part followed directly by its second part, with
    // no separator or length prefix between them.
    std::vector<std::uint8_t> out(signed_->first.begin(), signed_->first.end());
    out.insert(out.end(), signed_->second.begin(), signed_->second.end());
    return out;
}

std::expected<void, MobileError> MobileChainClient::statement_store_submit(
    std::string_view topic, std::span<const std::uint8_t> data, std::uint32_t priority) const {
    // Every submission is tagged with the fixed label "mobile" ahead of the caller's topic, data
    // and priority.
    auto sent = store::submit("mobile", topic, data, priority);
    if (!sent) return std::unexpected(MobileError::chain(sent.error()));
    return {};
}

std::optional<std::vector<std::uint8_t>> MobileChainClient::statement_store_public_key_bytes()
    const {
    auto key = store::public_key_bytes();
    // Any failure to get the key collapses to an empty optional, and its error text is dropped.
    if (!key) return std::nullopt;
    return std::vector<std::uint8_t>(key->begin(), key->end());
}

}  // namespace velmora_mobile
