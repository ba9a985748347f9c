// The third-generation direct-message scenario: Alice (one device) opens a session to each of
// Bob's two devices, sends one text to both, and Bob's phone answers. Every record travels
// through the node; each device must use its own one-time prekey and topics, read only what is
// meant for it, keep its sessions through an export and restore, and refuse a replay.
#include "quillon/chat_v3.hpp"
#include "quillon/clock.hpp"
#include "quillon/commands.hpp"
#include "quillon/hexutil.hpp"
#include "quillon/output.hpp"
#include "quillon/settings_check.hpp"

namespace quillon {
namespace {

using velmora_crypto::ChatError;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kDay = 86'400;

// Keeps only the message text of the crypto-layer ChatError. The error type itself is not carried
// into the command's error.
std::unexpected<Error> chat_failure(const ChatError& error) {
    return fail(error.message());
}

// Builds an engine for one named device of a peer. If the peer cannot produce that local device,
// its error is passed up unchanged.
Result<ChatV3DmEngine> engine_of(const ChatV3Peer& peer, std::string_view device_id) {
    auto local = peer.local_device(device_id);
    if (!local) return std::unexpected(std::move(local.error()));
    return ChatV3DmEngine(std::move(*local));
}

// A fresh engine of the device holding the sessions `from` exported, restored in export order.
Result<ChatV3DmEngine> restored(const ChatV3Peer& peer, std::string_view device_id,
                                const ChatV3DmEngine& from) {
    // Starts from a new engine for the same device, so the result holds only the sessions the
    // export carried. `from` is only read and keeps its own sessions.
    auto engine = engine_of(peer, device_id);
    if (!engine) return engine;
    auto exported = from.export_dm_sessions();
    // On a failed restore, the partly filled engine is dropped and only the error is returned.
    if (auto ok = restore_dm_sessions(*engine, exported); !ok)
        return std::unexpected(std::move(ok.error()));
    return engine;
}

// Copies the string's characters as raw bytes, with no terminator, so plaintext comparisons later
// are byte-for-byte.
Bytes bytes_of(const std::string& text) {
    return {text.begin(), text.end()};
}

}  // namespace

// The first failed check returns its error and skips every later step. The success line is written
// only after all checks pass.
Result<> cmd_chat_e2e_v3(Args args) {
    // Stops before any node traffic if the StatementStore setting does not pass its check.
    if (auto ok = check_settings({Setting::StatementStore}); !ok) return ok;
    auto opening = open_chat_v3_pair("chat-e2e-v3", args, "CHAT_V3", "alice", "bob");
    if (!opening) return std::unexpected(std::move(opening.error()));
    // These references point into `*opening`, which lives until the function returns, so they stay
    // valid throughout.
    const ChatV3Peer& alice = opening->pair.alice;
    const ChatV3Peer& bob = opening->pair.bob;
    const std::string& label = opening->pair.label;
    const ChatIdentityRecord& alice_record = opening->alice_record;
    const ChatIdentityRecord& bob_record = opening->bob_record;
    const auto& alice_xid = alice_record.xid;
    const auto& bob_xid = bob_record.xid;

    // Truncates to whole seconds, e.g. 5,900 ms becomes 5 s.
    const std::uint64_t now = now_millis() / 1000;
    auto alice_engine = engine_of(alice, "alice-phone-1");
    if (!alice_engine) return std::unexpected(std::move(alice_engine.error()));
    auto phone = engine_of(bob, "bob-phone-1");
    if (!phone) return std::unexpected(std::move(phone.error()));
    auto tablet = engine_of(bob, "bob-tablet-1");
    if (!tablet) return std::unexpected(std::move(tablet.error()));

    // Sessions: one init per Bob device, each into that device's own inbox.
    auto inits = alice_engine->start_dm_to_all_devices(bob_record, now, now + kDay);
    if (!inits) return chat_failure(inits.error());
    // Requiring exactly two inits, plus finding each device by id below, means each Bob device has
    // exactly one init.
    if (inits->size() != 2) return fail("Alice did not create one DM init per Bob device");
    const auto* phone_init = find_v3_init_for_device(*inits, "bob-phone-1");
    if (phone_init == nullptr) return fail("missing Bob phone init");
    const auto* tablet_init = find_v3_init_for_device(*inits, "bob-tablet-1");
    if (tablet_init == nullptr) return fail("missing Bob tablet init");
    if (phone_init->topic == tablet_init->topic)
        return fail("Bob phone and tablet reused one inbox topic");
    // Bob accepts the payload read back from the node, not Alice's in-memory init, so the node
    // round trip is part of what is checked.
    auto phone_init_echo =
        publish_and_wait_v3_payload(alice, phone_init->topic, phone_init->payload);
    if (!phone_init_echo) return std::unexpected(std::move(phone_init_echo.error()));
    auto tablet_init_echo =
        publish_and_wait_v3_payload(alice, tablet_init->topic, tablet_init->payload);
    if (!tablet_init_echo) return std::unexpected(std::move(tablet_init_echo.error()));
    auto phone_accepted = phone->accept_dm_init(*phone_init_echo, alice_record);
    if (!phone_accepted) return chat_failure(phone_accepted.error());
    auto tablet_accepted = tablet->accept_dm_init(*tablet_init_echo, alice_record);
    if (!tablet_accepted) return chat_failure(tablet_accepted.error());
    // Comparing against an optional holding 11 also fails when no one-time prekey was used,
    // because an empty optional is unequal.
    if (phone_accepted->used_one_time_prekey_id != std::optional<std::uint32_t>(11))
        return fail("Bob phone did not consume the expected one-time prekey");
    if (tablet_accepted->used_one_time_prekey_id != std::optional<std::uint32_t>(12))
        return fail("Bob tablet did not consume the expected one-time prekey");

    // From here on, Bob works only with the restored engines. A successful decrypt by them
    // therefore shows the accepted sessions survived export and restore.
    auto bob_phone = restored(bob, "bob-phone-1", *phone);
    if (!bob_phone) return std::unexpected(std::move(bob_phone.error()));
    auto bob_tablet = restored(bob, "bob-tablet-1", *tablet);
    if (!bob_tablet) return std::unexpected(std::move(bob_tablet.error()));

    // One text, encrypted once per Bob device.
    const auto text = bytes_of("hello bob devices from chat v3 engine smoke " + label);
    // The plaintext is encrypted once per session Alice holds for Bob's xid. That should be two
    // sessions, one per Bob device.
    auto messages = alice_engine->encrypt_dm_fanout(bob_xid, text, now + 1, now + kDay);
    if (!messages) return chat_failure(messages.error());
    if (messages->size() != 2) return fail("Alice did not encrypt one message per Bob device");
    auto to_phone = find_v3_message_for_device(*messages, "bob-phone-1");
    if (!to_phone) return std::unexpected(std::move(to_phone.error()));
    auto to_tablet = find_v3_message_for_device(*messages, "bob-tablet-1");
    if (!to_tablet) return std::unexpected(std::move(to_tablet.error()));
    // Each device must also get its own message topic, not just its own inbox topic.
    if (to_phone->topic == to_tablet->topic)
        return fail("Bob phone and tablet reused one DM topic");
    // Each message is published and read back. The echo, not `to_phone`, is what Bob decrypts.
    auto phone_echo = publish_and_wait_v3_message(alice, *to_phone, alice_xid, bob_xid);
    if (!phone_echo) return std::unexpected(std::move(phone_echo.error()));
    auto tablet_echo = publish_and_wait_v3_message(alice, *to_tablet, alice_xid, bob_xid);
    if (!tablet_echo) return std::unexpected(std::move(tablet_echo.error()));

    // Any success here fails the run: the tablet's sessions must not open a record meant for the
    // phone.
    if (bob_tablet->decrypt_dm(*phone_echo, alice_record))
        return fail("Bob tablet engine decrypted Bob phone message");
    auto phone_plain = bob_phone->decrypt_dm(*phone_echo, alice_record);
    if (!phone_plain) return chat_failure(phone_plain.error());
    auto tablet_plain = bob_tablet->decrypt_dm(*tablet_echo, alice_record);
    if (!tablet_plain) return chat_failure(tablet_plain.error());
    if (phone_plain->plaintext != text) return fail("Bob phone plaintext mismatch");
    if (tablet_plain->plaintext != text) return fail("Bob tablet plaintext mismatch");
    // A second decrypt of the same record must fail, so a replayed message is refused.
    if (bob_phone->decrypt_dm(*phone_echo, alice_record))
        return fail("Bob phone accepted replayed Alice message");

    // Bob's phone answers Alice's restored engine.
    auto alice_restored = restored(alice, "alice-phone-1", *alice_engine);
    // Alice's engine is restored after it has sent. Decrypting the reply with it checks that her
    // sessions also survive the round trip.
    if (!alice_restored) return std::unexpected(std::move(alice_restored.error()));
    const auto reply = bytes_of("hello alice from chat v3 engine smoke " + label);
    // Alice has one device, so the reply fans out to exactly one message.
    auto replies = bob_phone->encrypt_dm_fanout(alice_xid, reply, now + 2, now + kDay);
    if (!replies) return chat_failure(replies.error());
    if (replies->size() != 1) return fail("Bob phone did not create one Alice reply");
    auto reply_echo = publish_and_wait_v3_message(bob, replies->front(), bob_xid, alice_xid);
    if (!reply_echo) return std::unexpected(std::move(reply_echo.error()));
    auto reply_plain = alice_restored->decrypt_dm(*reply_echo, bob_record);
    if (!reply_plain) return chat_failure(reply_plain.error());
    if (reply_plain->plaintext != reply) return fail("Alice plaintext mismatch");
    // As on Bob's side, replaying the reply must be refused.
    if (alice_restored->decrypt_dm(*reply_echo, bob_record))
        return fail("Alice accepted replayed Bob message");

    // Room ids and topics go to `err_line`. Only the final result line goes through `out_line`,
    // and its outcome is what the command returns.
    err_line("CHAT_V3_ROOM_ID=" + hex_prefixed(to_phone->session_key.room_id));
    err_line("CHAT_V3_DM_TOPIC=" + to_phone->topic);
    err_line("CHAT_V3_TABLET_ROOM_ID=" + hex_prefixed(to_tablet->session_key.room_id));
    err_line("CHAT_V3_TABLET_DM_TOPIC=" + to_tablet->topic);
    return out_line("CHAT_V3_E2E_RESULT=ok");
}

}  // namespace quillon
