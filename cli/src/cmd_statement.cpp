// Statement commands: submit (the facade's persisted key), submit-wallet (a material's wallet
// key), provision-wallet-statement-allowance (prints the signer, then always fails), and the
// second-generation wallet statements submit-wallet-v2 and submit-wallet-v2-ffi.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "quillon/clock.hpp"
#include "quillon/commands.hpp"
#include "quillon/files.hpp"
#include "quillon/flags.hpp"
#include "quillon/hexutil.hpp"
#include "quillon/material.hpp"
#include "quillon/output.hpp"
#include "quillon/settings_check.hpp"
#include "quillon/statement_submit.hpp"
#include "velmora_bip39/bip39.hpp"
#include "velmora_chain/statement_store/client.hpp"
#include "velmora_chain/statement_store/transport.hpp"
#include "velmora_encoding/statement_store.hpp"
#include "velmora_io/private_file.hpp"
#include "velmora_mobile/chain.hpp"
#include "velmora_mobile/encoding.hpp"
#include "velmora_mobile/wallet.hpp"
#include "velmora_text/utf8.hpp"
#include "velmora_wallet/derive.hpp"

namespace quillon {
namespace {

namespace ss = velmora_encoding::statement_store;
namespace store = velmora_chain::statement_store::client;
using velmora_mobile::MobileNetwork;

// Printed as statementSigner, and in the wallet commands also stored as each JSON document's
// signer member.
constexpr const char* kWalletSigner = "wallet-//wallet";
// The "type" member of every JSON document these commands submit: the program's name as its
// usage line spells it. Readers of the statements match on it, so it never changes.
constexpr const char* kStatementDocumentType = "marlden";
// Zero point of the priority count; see protocol_priority.
constexpr std::uint64_t kProtocolEpoch = 1763164800;  // 2025-11-15T00:00:00Z

// A flag whose value is empty counts as absent (an empty key directory would put a secret in
// the working directory).
std::optional<std::string> non_empty(const Flags& flags, std::string_view flag) {
    // An absent flag also yields nullopt, so callers treat absent and empty flags alike.
    auto value = flags.get(flag);
    if (value && value->empty()) return std::nullopt;
    return value;
}

// A key directory: what is missing is created 0700; an existing directory is the user's and
// keeps its mode (it may be /tmp or their home), the key file itself being private.
Result<> make_key_dir(const std::string& path) {
    // The error names the path that could not be created.
    if (auto made = velmora_io::make_private_dir(path); !made)
        return fail("create " + path, std::move(made.error()));
    return {};
}

// ["a", "b"] with quotes and backslashes escaped.
std::string endpoint_list(const std::vector<std::string>& endpoints) {
    // For example, endpoints a and b"c give ["a", "b\"c"], and an empty list gives []. Only quotes
    // and backslashes are escaped; every other character is copied as it is.
    std::string out = "[";
    for (std::size_t i = 0; i < endpoints.size(); ++i) {
        if (i > 0) out += ", ";
        out += '"';
        for (char c : endpoints[i]) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + "]";
}

std::string channel_text(std::string_view label) {
    // The millisecond suffix gives each call a new channel: label x at 42 ms gives
    // chat/brisel/x/42.
    return "chat/brisel/" + std::string(label) + "/" + std::to_string(now_millis());
}

std::uint32_t protocol_priority(std::uint64_t now_seconds) {
    // Seconds since kProtocolEpoch, or 0 at or before it, cast to 32 bits. For example, 90 seconds
    // past the epoch gives 90.
    return static_cast<std::uint32_t>(now_seconds > kProtocolEpoch ? now_seconds - kProtocolEpoch
                                                                   : 0);
}

std::vector<std::uint8_t> bytes_of(const std::string& text) {
    // Copies the text's bytes, without a terminator.
    return {text.begin(), text.end()};
}

// The raw submission and its markers, shared by both second-generation commands; a failed or
// refused submission is reported, never returned.
Result<> report_raw_submission(std::span<const std::uint8_t> statement, const std::string& tail) {
    // Always returns success, so the command's exit status does not show whether the statement
    // landed; only the SUBMIT_RESULT line shows it.
    auto reply = rpc_submit_raw(statement);
    if (!reply) {
        // tail names the format and, on the FFI path, the sign mode.
        err_line("SUBMIT_RESULT=failed " + tail + " transport_error=" + reply.error().message());
        return {};
    }
    err_line("SUBMIT_RAW=" + *reply);
    err_line(std::string("SUBMIT_RESULT=") +
             (statement_submit_succeeded(*reply) ? "ok" : "failed") + " " + tail);
    return {};
}

}  // namespace

Result<> cmd_submit(Args args) {
    // Here the flags are parsed before the settings check, so a bad flag is reported even when the
    // setting is absent.
    auto flags =
        FlagReader("submit").value("--label").value("--key-dir").toggle("--ensure").read(args);
    if (!flags) return std::unexpected(flags.error());
    if (auto ok = check_settings({Setting::StatementStore}); !ok) return ok;
    if (flags->on("--ensure")) {
        // --ensure also needs the dev key setting.
        if (auto ok = check_settings({Setting::DevKey}); !ok) return ok;
    }
    auto label = flags->need("--label");
    if (!label) return std::unexpected(label.error());
    auto key_dir = non_empty(*flags, "--key-dir");
    if (!key_dir) return fail("missing --key-dir");

    // The facade reads or writes its statement-store key in the key directory. The chain database
    // goes in a fresh temp directory on each run.
    if (auto made = make_key_dir(*key_dir); !made) return made;
    auto chain_dir = make_temp_dir("tarvik-chain-db-" + std::to_string(now_millis()));
    if (!chain_dir) return std::unexpected(chain_dir.error());
    // Paths are passed to the facade as valid UTF-8.
    velmora_mobile::MobileChainClient client(velmora_text::to_valid_utf8(*chain_dir));
    if (auto started = client.statement_store_init(velmora_text::to_valid_utf8(*key_dir));
        !started) {
        return fail(started.error().message());
    }
    auto public_key = client.statement_store_public_key_bytes();
    if (!public_key) return fail("statement-store public key unavailable");
    err_line("statementStorePubkey=0x" + hex(*public_key));

    if (flags->on("--ensure")) {
        err_line("ensuring statement allowance via Alice/Sudo testnet path...");
        // A failure is only reported; the statement is submitted either way.
        auto ensured =
            client.ensure_statement_allowance(*public_key, MobileNetwork::PaseoPeopleNext);
        err_line(ensured ? std::string("ALLOWANCE_RESULT=ok")
                         : "ALLOWANCE_RESULT=failed error=" + ensured.error().message());
    } else {
        err_line("not provisioning statement allowance");
    }

    const std::string channel = channel_text(*label);
    // nlohmann::json orders object keys alphabetically by default, so the dumped document has the
    // same key order on every run.
    nlohmann::json document = {{"label", *label},
                               {"statementStorePubkey", hex_prefixed(*public_key)},
                               {"timestampMs", now_millis()},
                               {"type", kStatementDocumentType}};
    auto data = bytes_of(document.dump());
    auto sent = client.statement_store_submit(channel, data, 0);
    // A failed submit is printed, not returned, so the command still exits with success.
    err_line(sent ? "SUBMIT_RESULT=ok channel=" + channel
                  : "SUBMIT_RESULT=failed channel=" + channel + " error=" + sent.error().message());
    return {};
}

Result<> cmd_submit_wallet(Args args) {
    if (auto ok = check_settings({Setting::StatementStore}); !ok) return ok;
    auto flags = FlagReader("submit-wallet")
                     .value("--label")
                     .value("--material")
                     .value("--key-dir")
                     .read(args);
    if (!flags) return std::unexpected(flags.error());
    // After require, both flags are present, so the dereferences below always find a value.
    if (auto ok = flags->require({"--label", "--material"}); !ok) return ok;
    const std::string label = *flags->get("--label");
    auto material = AttestationMaterial::from_file(*flags->get("--material"));
    if (!material) return std::unexpected(std::move(material.error()));

    // A given directory holds the key; without one, a fresh temp directory is used on each run.
    std::string key_dir;
    if (auto given = non_empty(*flags, "--key-dir")) {
        key_dir = *given;
        if (auto made = make_key_dir(key_dir); !made) return made;
    } else {
        auto made = make_temp_dir("wallet-ss-" + std::to_string(now_millis()));
        if (!made) return std::unexpected(made.error());
        key_dir = *made;
    }

    auto mnemonic = velmora_bip39::Mnemonic::parse(material->mnemonic);
    if (!mnemonic) return fail(mnemonic.error());
    auto root = velmora_wallet::derive::root_keypair_from_mnemonic(*mnemonic);
    auto wallet = velmora_wallet::derive::wallet_keypair(root);
    // The material's mnemonic and its account_id must belong together: the //wallet key derived
    // from the mnemonic has to equal the account id.
    if (wallet.public_key() != material->account_id) {
        return fail("derived //wallet pubkey mismatch: derived=0x" + hex(wallet.public_key()) +
                    " material=0x" + hex(material->account_id));
    }
    // The key is copied before the keypair is moved into the store.
    const auto public_key = wallet.public_key();
    store::init_with_keypair(std::filesystem::path(key_dir), std::move(wallet));
    err_line(std::string("statementSigner=") + kWalletSigner);
    err_line("statementStorePubkey=0x" + hex(public_key));

    const std::string channel = channel_text(label);
    nlohmann::json document = {{"label", label},
                               {"signer", kWalletSigner},
                               {"statementStorePubkey", hex_prefixed(public_key)},
                               {"timestampMs", now_millis()},
                               {"type", kStatementDocumentType}};
    auto data = bytes_of(document.dump());
    // As in submit, a failure here is printed and the command still succeeds.
    auto sent = store::submit("", channel, data, 0);
    err_line(sent ? "SUBMIT_RESULT=ok channel=" + channel
                  : "SUBMIT_RESULT=failed channel=" + channel + " error=" + sent.error());
    return {};
}

Result<> cmd_provision_wallet_statement_allowance(Args args) {
    auto flags = FlagReader("provision-wallet-statement-allowance").value("--material").read(args);
    if (!flags) return std::unexpected(flags.error());
    auto path = flags->need("--material");
    if (!path) return std::unexpected(path.error());
    auto material = AttestationMaterial::from_file(*path);
    if (!material) return std::unexpected(std::move(material.error()));
    auto keypair = wallet_keypair_from_material(*material);
    if (!keypair) return std::unexpected(std::move(keypair.error()));
    // Signer, key and endpoints are printed before the unconditional failure, so the caller can
    // still read them.
    err_line(std::string("statementSigner=") + kWalletSigner);
    err_line("statementStorePubkey=0x" + hex(keypair->public_key()));
    err_line("statementStoreEndpoints=" +
             endpoint_list(velmora_chain::statement_store::transport::configured_endpoints()));
    // Always fails; nothing is provisioned here.
    return fail(
        "provision-wallet-statement-allowance requires --features testnet-provisioning in a debug "
        "build");
}

Result<> cmd_submit_wallet_v2(Args args) {
    if (auto ok = check_settings({Setting::StatementStore}); !ok) return ok;
    auto flags = FlagReader("submit-wallet-v2").value("--label").value("--material").read(args);
    if (!flags) return std::unexpected(flags.error());
    if (auto ok = flags->require({"--label", "--material"}); !ok) return ok;
    const std::string label = *flags->get("--label");
    auto material = AttestationMaterial::from_file(*flags->get("--material"));
    if (!material) return std::unexpected(std::move(material.error()));
    auto keypair = wallet_keypair_from_material(*material);
    if (!keypair) return std::unexpected(std::move(keypair.error()));
    const auto& public_key = keypair->public_key();
    err_line(std::string("statementSigner=") + kWalletSigner);
    err_line("statementStorePubkey=0x" + hex(public_key));
    err_line("statementStoreEndpoints=" +
             endpoint_list(velmora_chain::statement_store::transport::configured_endpoints()));

    // Channel and topic depend only on the label, so reruns with the same label reuse them, unlike
    // the timestamped channel that submit and submit-wallet use.
    const auto channel = ss::string_to_topic("chat/brisel/" + label + "/channel");
    const auto topic = ss::string_to_topic("chat/brisel/" + label + "/topic");
    nlohmann::json document = {
        {"format", "v2-ios-android"},  {"label", label},
        {"signer", kWalletSigner},     {"statementStorePubkey", hex_prefixed(public_key)},
        {"timestampMs", now_millis()}, {"type", kStatementDocumentType}};
    auto data = bytes_of(document.dump());
    // The high 32 bits are all set and the low 32 bits hold the priority. For example, 90 seconds
    // past the epoch gives 0xffffffff0000005a.
    const std::uint64_t expiry =
        (std::uint64_t{0xffffffff} << 32) | protocol_priority(now_millis() / 1000);

    // The payload is built by hand: a marker byte and the expiry, then a marker and the channel, a
    // marker and the topic, and finally a marker, the compact length and the data.
    std::vector<std::uint8_t> payload;
    payload.push_back(0x02);
    // Byte i holds bits 8i to 8i+7, so 0xffffffff0000005a is written as 5a 00 00 00 ff ff ff ff.
    for (int i = 0; i < 8; ++i)
        payload.push_back(static_cast<std::uint8_t>(expiry >> (8 * i)));
    payload.push_back(0x03);
    payload.insert(payload.end(), channel.begin(), channel.end());
    payload.push_back(0x04);
    payload.insert(payload.end(), topic.begin(), topic.end());
    payload.push_back(0x08);
    // The length of the JSON bytes, compact-encoded, comes before the bytes themselves.
    auto length = ss::encode_compact_u32(static_cast<std::uint32_t>(data.size()));
    payload.insert(payload.end(), length.begin(), length.end());
    payload.insert(payload.end(), data.begin(), data.end());

    // The whole payload, markers included, is what gets signed, so it must not change after this
    // point.
    auto signature = keypair->sign(payload, "substrate");
    auto statement = ss::assemble_statement(payload, 5, public_key, signature);
    return report_raw_submission(statement, "format=v2");
}

Result<> cmd_submit_wallet_v2_ffi(Args args) {
    if (auto ok = check_settings({Setting::StatementStore}); !ok) return ok;
    auto flags = FlagReader("submit-wallet-v2-ffi")
                     .value("--label")
                     .value("--material")
                     .value("--sign-mode", "missing value for --sign-mode")
                     .read(args);
    if (!flags) return std::unexpected(flags.error());
    if (auto ok = flags->require({"--label", "--material"}); !ok) return ok;
    const std::string label = *flags->get("--label");
    // Without --sign-mode, strip-header is used. An unsupported mode is rejected only after the
    // wallet and client have been set up.
    const std::string mode = flags->get("--sign-mode").value_or("strip-header");
    auto material = AttestationMaterial::from_file(*flags->get("--material"));
    if (!material) return std::unexpected(std::move(material.error()));

    velmora_mobile::MobileWallet wallet;
    // The wallet is loaded from the material's mnemonic, and the client below is initialised with
    // it for signing.
    if (auto loaded = wallet.load_mnemonic(material->mnemonic); !loaded) {
        return fail(loaded.error().message());
    }
    auto chain_dir = make_temp_dir("tarvik-chain-db-" + std::to_string(now_millis()));
    if (!chain_dir) return std::unexpected(chain_dir.error());
    const std::string dir_text = velmora_text::to_valid_utf8(*chain_dir);
    velmora_mobile::MobileChainClient client(dir_text);
    // The chain database and the key share one new temp directory.
    if (auto started = client.statement_store_init_with_wallet(dir_text, wallet); !started) {
        return fail(started.error().message());
    }
    auto public_key = client.statement_store_public_key_bytes();
    if (!public_key) return fail("statement-store public key unavailable");
    err_line(std::string("statementSigner=") + kWalletSigner);
    err_line("statementStorePubkey=0x" + hex(*public_key));
    err_line("signMode=" + mode);

    const auto channel = ss::string_to_topic("chat/brisel/" + label + "/channel");
    const auto topic = ss::string_to_topic("chat/brisel/" + label + "/topic");
    nlohmann::json document = {{"format", "v2-ios-android"},
                               {"label", label},
                               {"signMode", mode},
                               {"signer", kWalletSigner},
                               {"statementStorePubkey", hex_prefixed(*public_key)},
                               {"timestampMs", now_millis()},
                               {"type", kStatementDocumentType}};
    auto data = bytes_of(document.dump());
    const std::uint64_t now = now_millis() / 1000;
    // Unlike submit-wallet-v2's all-ones high half, the high 32 bits here hold the current seconds
    // and the low 32 bits the priority. For example, now = kProtocolEpoch + 90 gives (now << 32) |
    // 90.
    const std::uint64_t expiry = (now << 32) | protocol_priority(now);

    // The library builds the payload, including the leading 4-byte header that strip-header
    // removes.
    auto counted = velmora_mobile::build_signing_payload_with_expiry(
        expiry, std::nullopt, std::vector<std::uint8_t>(channel.begin(), channel.end()), topic,
        data);
    if (!counted) return fail(counted.error().message());
    std::span<const std::uint8_t> message;
    // full signs the whole payload; strip-header signs it without its first 4 bytes, which the
    // error below calls the num_fields header.
    if (mode == "full") {
        message = *counted;
    } else if (mode == "strip-header") {
        if (counted->size() < 4) return fail("signing payload missing num_fields header");
        message = std::span<const std::uint8_t>(*counted).subspan(4);
    } else {
        return fail("unsupported --sign-mode: " + mode);
    }
    // The 96 returned bytes are split into the first 32 and the remaining 64, which go to
    // assemble_statement as two arguments.
    auto signed_ = client.statement_store_sign(message);
    if (!signed_) return fail(signed_.error().message());
    if (signed_->size() != 96) {
        return fail("statement_store_sign returned " + std::to_string(signed_->size()) + " bytes");
    }
    // Whichever mode was used for signing, the statement carries the full payload.
    auto statement = velmora_mobile::assemble_statement(
        *counted, std::span<const std::uint8_t>(*signed_).first(32),
        std::span<const std::uint8_t>(*signed_).subspan(32));
    if (!statement) return fail(statement.error().message());
    // The tail records the sign mode, as does the stored document, so each submission shows how it
    // was signed.
    return report_raw_submission(*statement, "format=v2-ffi signMode=" + mode);
}

}  // namespace quillon
