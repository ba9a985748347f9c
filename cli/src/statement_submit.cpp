#include "quillon/statement_submit.hpp"

#include <chrono>
#include <optional>

#include <nlohmann/json.hpp>

#include "quillon/clock.hpp"
#include "quillon/output.hpp"
#include "velmora_chain/statement_store/transport.hpp"
#include "velmora_text/hex.hpp"
#include "velmora_text/utf8.hpp"
#include "velmora_wallet/derive.hpp"

namespace quillon {
namespace {

namespace transport = velmora_chain::statement_store::transport;
using velmora_net::NetError;

}  // namespace

velmora_net::WsOptions command_ws_options() {
    using namespace std::chrono_literals;
    velmora_net::WsOptions o;
    o.connect_timeout = 10s;
    o.handshake_timeout = 10s;
    o.read_timeout = 10s;
    o.write_timeout = 10s;
    o.max_message_size = transport::kMaxResponseBytes;
    o.max_frame_size = transport::kMaxResponseBytes;
    o.read_buffer_size = 131072;
    o.write_buffer_size = 131072;
    o.max_redirects = 3;
    return o;
}

Result<std::string> rpc_submit_raw(std::span<const std::uint8_t> statement) {
    const nlohmann::json request = {
        {"id", 1},
        {"jsonrpc", "2.0"},
        {"method", "statement_submit"},
        {"params", nlohmann::json::array({velmora_text::hex_prefixed(statement)})}};
    const std::string text = request.dump();
    std::optional<std::string> last_failure;
    for (const auto& endpoint : transport::configured_endpoints()) {
        // One attempt: the reply text, or this endpoint's failure message.
        auto attempt = [&]() -> std::expected<std::string, std::string> {
            auto ws = velmora_net::WebSocket::connect(endpoint, command_ws_options());
            if (!ws) return std::unexpected("connect " + endpoint);
            if (!ws->send_text(text)) return std::unexpected("send statement_submit");
            for (;;) {
                auto msg = ws->read();  // the connection is dropped on return, without a close
                if (!msg) {
                    const NetError& e = msg.error();
                    if (e.kind == NetError::Kind::Closed)
                        return std::unexpected("websocket closed before response: " +
                                               velmora_net::debug_text(e.close));
                    if (e.kind == NetError::Kind::TooLarge)
                        return std::unexpected(transport::check_ws_response_size(e.size).error());
                    return std::unexpected("read statement_submit response");
                }
                if (msg->kind == velmora_net::WsMessage::Kind::Binary &&
                    !velmora_text::is_valid_utf8(msg->data)) {
                    return std::unexpected("binary response is not UTF-8");
                }
                if (auto size = transport::check_ws_response_size(msg->data.size()); !size)
                    return std::unexpected(size.error());
                return std::move(msg->data);
            }
        };
        auto reply = attempt();
        if (reply) return std::move(*reply);
        last_failure = endpoint + ": " + reply.error();
    }
    return fail("all statement-store endpoints failed: " +
                last_failure.value_or("no endpoints configured"));
}

bool statement_submit_succeeded(std::string_view reply) {
    nlohmann::json value;
    try {
        value = nlohmann::json::parse(reply);
    } catch (const nlohmann::json::exception&) {
        return false;
    }
    if (!value.is_object() || value.contains("error")) return false;
    auto it = value.find("result");
    if (it == value.end()) return false;
    if (it->is_string()) return it->get_ref<const std::string&>() == "ok";
    if (!it->is_object()) return false;
    auto status = it->find("status");
    if (status == it->end() || !status->is_string()) return false;
    const auto& s = status->get_ref<const std::string&>();
    return s == "ok" || s == "new" || s == "known" || s == "accepted" || s == "submitted" ||
           s == "knownExpired";
}

Result<> submit_encoded_statement(std::span<const std::uint8_t> statement) {
    auto reply = rpc_submit_raw(statement);
    if (!reply) return std::unexpected(std::move(reply.error()));
    if (!statement_submit_succeeded(*reply))
        return fail("statement_submit did not succeed: " + *reply);
    return {};
}

velmora_encoding::statement_store::SignFn signing_callback(
    const velmora_sr25519::Keypair& keypair) {
    return [&keypair](std::span<const std::uint8_t> payload) {
        return keypair.sign(payload, "substrate");
    };
}

Result<> submit_raw_with_wallet_key(const velmora_sr25519::Keypair& keypair,
                                    std::string_view channel, std::span<const std::uint8_t> data) {
    namespace ss = velmora_encoding::statement_store;
    const std::uint64_t seconds = now_unix_seconds();
    const ss::Topic topics[1] = {ss::string_to_topic(channel)};
    const bool dialect = transport::configured_dialect();
    auto bytes =
        ss::encode_statement_with_dialect(dialect, seconds, std::nullopt, std::nullopt, 0, topics,
                                          data, keypair.public_key(), signing_callback(keypair));
    if (!bytes) return fail(bytes.error());
    if (auto sent = transport::rpc_submit(*bytes); !sent) return fail(sent.error());
    return {};
}

Result<velmora_sr25519::Keypair> wallet_keypair_from_material(
    std::string_view mnemonic, const std::array<std::uint8_t, 32>& account_id) {
    auto parsed = velmora_bip39::Mnemonic::parse(mnemonic);
    if (!parsed) return fail(parsed.error());
    auto root = velmora_wallet::derive::root_keypair_from_mnemonic(*parsed);
    if (root.public_key() == account_id) return root;
    auto wallet = velmora_wallet::derive::wallet_keypair(root);
    if (wallet.public_key() == account_id) return wallet;
    auto plain_hex = [](std::span<const std::uint8_t> b) { return velmora_text::hex(b); };
    return fail("derived signer pubkey mismatch: root=0x" + plain_hex(root.public_key()) +
                " wallet=0x" + plain_hex(wallet.public_key()) + " material=0x" +
                plain_hex(account_id));
}

}  // namespace quillon
