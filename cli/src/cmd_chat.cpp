// The first-generation chat scenario and the chat-request fixture.
#include <nlohmann/json.hpp>

#include "quillon/chat_peer.hpp"
#include "quillon/clock.hpp"
#include "quillon/commands.hpp"
#include "quillon/flags.hpp"
#include "quillon/hexutil.hpp"
#include "quillon/output.hpp"
#include "quillon/settings_check.hpp"
#include "quillon/statement_wait.hpp"
#include "velmora_chain/statement_store/transport.hpp"
#include "velmora_encoding/statement_store.hpp"

namespace quillon {
namespace {

namespace ss = velmora_encoding::statement_store;
using velmora_mobile::MobileChatEngine;

// The mailbox name depends only on the owner's account id, so each side can derive the other's
// mailbox without exchanging it; cmd_chat_e2e posts each room message to the receiver's mailbox.
std::string mailbox(const ChatPeer& owner) {
    return "chat/mailbox/" + hex(owner.account_id);
}

}  // namespace

// Builds and signs one chat request and prints it with its parts as JSON; nothing is submitted.
// The statement-store settings are checked before any flag is read.
Result<> cmd_chat_request_fixture(Args args) {
    if (auto ok = check_settings({Setting::StatementStore}); !ok) return ok;
    auto flags = FlagReader("chat-request-fixture")
                     .value("--sender")
                     .value("--recipient")
                     .value("--text")
                     .read(args);
    if (!flags) return std::unexpected(std::move(flags.error()));
    auto sender = peer_from_flag(*flags, "--sender", "sender");
    if (!sender) return std::unexpected(std::move(sender.error()));
    auto recipient = peer_from_flag(*flags, "--recipient", "recipient");
    if (!recipient) return std::unexpected(std::move(recipient.error()));
    auto text = flags->need("--text");
    if (!text) return std::unexpected(std::move(text.error()));

    // The request's only topic is the recipient's request channel name turned into a topic, the
    // same value later printed as topicHex.
    const std::string channel = chat_request_channel(*recipient);
    const ss::Topic topics[1] = {ss::string_to_topic(channel)};
    auto data = build_chat_request(*sender, *recipient, *text);
    if (!data) return std::unexpected(std::move(data.error()));
    // The signing payload follows whichever dialect the statement-store transport is configured
    // for. It is dated with the current Unix second, and the two nullopt arguments and the 0 are
    // passed as they stand.
    const bool dialect = velmora_chain::statement_store::transport::configured_dialect();
    auto payload = ss::build_signing_payload_with_dialect(dialect, now_unix_seconds(), std::nullopt,
                                                          std::nullopt, 0, topics, *data);
    if (!payload) return fail(payload.error());
    // The signature covers exactly the bytes printed as signablePayloadHex.
    const auto signature = sender->keypair.sign(payload->payload, "substrate");

    // A default nlohmann::json object keeps its keys sorted, so the printed order is alphabetical
    // whatever order they are listed in here.
    nlohmann::json doc = {
        {"channel", channel},
        {"dataHex", hex_prefixed(*data)},
        {"pubkeyHex", hex_prefixed(sender->keypair.public_key())},
        {"recipientAccountIdHex", hex_prefixed(recipient->account_id)},
        {"senderAccountIdHex", hex_prefixed(sender->account_id)},
        {"signablePayloadHex", hex_prefixed(payload->payload)},
        {"signatureHex", hex_prefixed(signature)},
        {"text", *text},
        {"topicHex", hex_prefixed(topics[0])},
    };
    return print_json(doc);
}

// Runs a first-generation exchange between two local peers: Alice's request to Bob, then one room
// message each way. Progress goes to stderr as KEY=value lines, and the first failing step ends
// the run with its error.
Result<> cmd_chat_e2e(Args args) {
    if (auto ok = check_settings({Setting::StatementStore}); !ok) return ok;
    auto pair = read_chat_pair("chat-e2e", args);
    if (!pair) return std::unexpected(std::move(pair.error()));
    auto* alice = &pair->alice;
    auto* bob = &pair->bob;
    const std::string& label = pair->label;

    err_line("ALICE_ACCOUNT=" + hex_prefixed(alice->account_id));
    err_line("ALICE_USERNAME=" + alice->material.full_username);
    err_line("BOB_ACCOUNT=" + hex_prefixed(bob->account_id));
    err_line("BOB_USERNAME=" + bob->material.full_username);

    // The pair holds each side's view of one shared session: Alice's first, Bob's second. The AES
    // key printed below is Alice's copy.
    auto sessions = matched_sessions(*alice, *bob);
    if (!sessions) return std::unexpected(std::move(sessions.error()));
    const auto* alice_session = &sessions->first;
    const auto* bob_session = &sessions->second;
    err_line("SESSION_AES_KEY=" + hex_prefixed(alice_session->aes_key.span()));
    err_line("ALICE_OUTBOUND_ROOM=" + hex_prefixed(alice_session->session_id));
    err_line("BOB_OUTBOUND_ROOM=" + hex_prefixed(bob_session->session_id));

    // One engine serves every encryption and decryption in this run.
    const MobileChatEngine engine;

    // Alice's chat request, on Bob's request channel.
    const std::string request_text = "chat-e2e request " + label;
    auto request = build_chat_request(*alice, *bob, request_text);
    if (!request) return std::unexpected(std::move(request.error()));
    // The filter decrypts the data as Bob and checks it against the exact request text. Anything
    // else on Bob's request channel, such as a statement from an earlier run, is passed over.
    auto received = subscribe_submit_and_wait(
        chat_request_channel(*bob), alice->keypair, *request, "REQUEST_SUBMIT=ok channel={}",
        [&](std::span<const std::uint8_t> data) {
            return decrypt_and_verify_chat_request(data, *bob, *alice, engine, request_text)
                .has_value();
        });
    if (!received) return std::unexpected(std::move(received.error()));
    // The filter only reports yes or no. Decrypting once more lets a failure here become this
    // command's error.
    if (auto ok = decrypt_and_verify_chat_request(*received, *bob, *alice, engine, request_text);
        !ok)
        return ok;
    err_line("REQUEST_RECEIVE=ok");

    // One room message each way; each side opens the other's with its own view of the session.
    struct Leg {
        const ChatPeer& sender;
        const ChatPeer& receiver;
        const velmora_mobile::MobileChatP256Session& sent;
        const velmora_mobile::MobileChatP256Session& seen;
        std::string text;
        const char* name;
    };
    // Each leg seals with the sender's session_id and opens with the receiver's peer_session_id.
    // Both sides use the same AES key, so a message sealed by one view opens with the other.
    const Leg legs[2] = {
        {*alice, *bob, *alice_session, *bob_session, "chat-e2e room a-to-b " + label, "A_TO_B"},
        {*bob, *alice, *bob_session, *alice_session, "chat-e2e room b-to-a " + label, "B_TO_A"},
    };
    for (const auto& leg : legs) {
        auto message = build_room_message(engine, leg.sender, leg.sent.session_id,
                                          leg.sent.aes_key.span(), leg.text);
        if (!message) return std::unexpected(std::move(message.error()));
        // open decrypts as the receiver and checks the sender's account id and chat public key. It
        // serves as the wait's filter and again for the final check.
        auto open = [&](std::span<const std::uint8_t> data) {
            return decrypt_room_message(engine, data, leg.seen.peer_session_id,
                                        leg.seen.aes_key.span(), leg.sender.account_id,
                                        leg.sender.chat_public_key);
        };
        auto data =
            subscribe_submit_and_wait(mailbox(leg.receiver), leg.sender.keypair, *message,
                                      "ROOM_SUBMIT_" + std::string(leg.name) + "=ok channel={}",
                                      [&](std::span<const std::uint8_t> bytes) {
                                          auto text = open(bytes);
                                          return text && *text == leg.text;
                                      });
        if (!data) return std::unexpected(std::move(data.error()));
        auto text = open(*data);
        if (!text) return std::unexpected(std::move(text.error()));
        // leg.name is a C string, so it is compared through std::string to test its contents
        // rather than its pointer.
        if (*text != leg.text)
            return fail(leg.name == std::string("A_TO_B") ? "A->B plaintext mismatch"
                                                          : "B->A plaintext mismatch");
        err_line("ROOM_RECEIVE_" + std::string(leg.name) + "=ok text=" + quoted_text(*text));
    }
    err_line("CHAT_E2E_RESULT=ok");
    return {};
}

}  // namespace quillon
