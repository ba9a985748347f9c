/*
 * Submits statements to the statement store over WebSocket JSON-RPC and derives the key that signs
 * them. rpc_submit_raw sends an encoded statement through the configured endpoints and turns the
 * last failure into one message; submit_encoded_statement also checks the JSON reply;
 * submit_raw_with_wallet_key encodes, signs and sends data on a channel topic;
 * wallet_keypair_from_material picks whichever of the root or derived wallet key matches a known
 * account id.
 */
#include "quillon/statement_submit.hpp"

#include <chrono>
#include <optional>

#include <nlohmann/json.hpp>

#include "quillon/clock.hpp"
#include "quillon/output.hpp"
#include "velmora_chain/statement_store/transport.hpp"
#include "velmora_jsonrpc/jsonrpc.hpp"
#include "velmora_text/hex.hpp"
#include "velmora_text/quote.hpp"
#include "velmora_text/utf8.hpp"
#include "velmora_wallet/derive.hpp"

namespace quillon {
namespace {

namespace transport = velmora_chain::statement_store::transport;

}  // namespace

velmora_net::WsOptions command_ws_options() {
    // The kit's limits and time-outs; the commands follow redirects, try every address and
    // use larger buffers.
    velmora_net::WsOptions o = transport::ws_options();
    o.read_buffer_size = 131072;
    o.write_buffer_size = 131072;
    o.max_redirects = 3;
    o.first_address_only = false;
    return o;
}

Result<std::string> rpc_submit_raw(std::span<const std::uint8_t> statement) {
    // Request id 1, with the statement as the single 0x-prefixed hex parameter.
    const std::string text = velmora_jsonrpc::request(
        1, "statement_submit", nlohmann::json::array({velmora_text::hex_prefixed(statement)}));
    transport::RequestOptions options;
    options.ws = command_ws_options();
    options.binary_replies = true;  // a binary reply holding UTF-8 text is a reply
    // walk_endpoints runs the lambda per endpoint; on failure its error carries the last endpoint,
    // the kind of its failure and any text or network detail used below.
    auto reply = transport::walk_endpoints<std::string>(
        transport::configured_endpoints(), std::nullopt, [&](const std::string& endpoint) {
            return transport::ws_request(endpoint, text, options);
        });
    if (reply) return std::move(*reply);
    const auto& e = reply.error();
    // An empty last kind means no endpoint was tried at all.
    if (!e.last) return fail("all statement-store endpoints failed: no endpoints configured");
    using Kind = transport::Error::Kind;
    std::string why;
    switch (*e.last) {
        case Kind::Connect:
            why = "connect " + e.endpoint;
            break;
        case Kind::Send:
            why = "send statement_submit";
            break;
        case Kind::Closed:
            why = "websocket closed before response: " +
                  velmora_net::debug_text(e.net ? e.net->close : std::nullopt);
            break;
        case Kind::TooLarge:
        case Kind::NotUtf8:
            why = e.last_text;
            break;
        // Every kind not listed gets the generic read message.
        default:
            why = "read statement_submit response";
            break;
    }
    return fail("all statement-store endpoints failed: " + e.endpoint + ": " + why);
}

bool statement_submit_succeeded(std::string_view reply) {
    velmora_jsonrpc::Reader reader;
    // An unparsable reply, a non-object, or a reply carrying an error member counts as failure.
    if (!reader.read(reply)) return false;
    const auto value = *reader.root();
    if (!value.is_object() || value.member("error")) return false;
    // Success also needs the result member to yield a submit verdict.
    return transport::submit_verdict(value.member("result")).has_value();
}

Result<> submit_encoded_statement(std::span<const std::uint8_t> statement) {
    auto reply = rpc_submit_raw(statement);
    if (!reply) return std::unexpected(std::move(reply.error()));
    if (!statement_submit_succeeded(*reply))
        return fail("statement_submit did not succeed: " + velmora_text::excerpt(*reply));
    return {};
}

velmora_encoding::statement_store::SignFn signing_callback(
    const velmora_sr25519::Keypair& keypair) {
    // The keypair is captured by reference, so it must outlive every call of the returned
    // function; each payload is signed with the substrate context.
    return [&keypair](std::span<const std::uint8_t> payload) {
        return keypair.sign(payload, "substrate");
    };
}

Result<> submit_raw_with_wallet_key(const velmora_sr25519::Keypair& keypair,
                                    std::string_view channel, std::span<const std::uint8_t> data) {
    namespace ss = velmora_encoding::statement_store;
    const std::uint64_t seconds = now_unix_seconds();
    // The channel name becomes the statement's only topic.
    const ss::Topic topics[1] = {ss::string_to_topic(channel)};
    const bool dialect = transport::configured_dialect();
    auto bytes =
        ss::encode_statement_with_dialect(dialect, seconds, std::nullopt, std::nullopt, 0, topics,
                                          data, keypair.public_key(), signing_callback(keypair));
    if (!bytes) return fail(bytes.error());
    if (auto sent = transport::rpc_submit(*bytes); !sent) return fail(sent.error().message());
    return {};
}

Result<velmora_sr25519::Keypair> wallet_keypair_from_material(
    std::string_view mnemonic, const std::array<std::uint8_t, 32>& account_id) {
    auto parsed = velmora_bip39::Mnemonic::parse(mnemonic);
    if (!parsed) return fail(parsed.error());
    auto root = velmora_wallet::derive::root_keypair_from_mnemonic(*parsed);
    // The root key is returned when its public key equals account_id; only otherwise is the wallet
    // key derived from it and compared.
    if (root.public_key() == account_id) return root;
    auto wallet = velmora_wallet::derive::wallet_keypair(root);
    if (wallet.public_key() == account_id) return wallet;
    auto plain_hex = [](std::span<const std::uint8_t> b) { return velmora_text::hex(b); };
    // Neither matched: all three public keys are printed in hex so the mismatch can be seen.
    return fail("derived signer pubkey mismatch: root=0x" + plain_hex(root.public_key()) +
                " wallet=0x" + plain_hex(wallet.public_key()) + " material=0x" +
                plain_hex(account_id));
}

Result<velmora_sr25519::Keypair> wallet_keypair_from_material(const AttestationMaterial& material) {
    return wallet_keypair_from_material(material.mnemonic, material.account_id);
}

}  // namespace quillon
