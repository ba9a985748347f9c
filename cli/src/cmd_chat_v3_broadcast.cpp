// The third-generation broadcast scenario: Alice sends to Bob's phone and tablet under one
// sender key, then rotates to a generation that leaves the tablet out. Every distribution and
// message reaches Bob's devices only as the node echoed it.
#include <algorithm>
#include <optional>

#include "quillon/broadcast_fixture.hpp"
#include "quillon/chat_v3.hpp"
#include "quillon/clock.hpp"
#include "quillon/commands.hpp"
#include "quillon/hexutil.hpp"
#include "quillon/output.hpp"
#include "quillon/settings_check.hpp"

namespace quillon {
namespace {

namespace engine = velmora_crypto::v3::engine;
using engine::ChatV3BroadcastEngine;
using engine::ChatV3InMemoryStore;

constexpr std::uint64_t kDay = 86'400;

template <class T>
Result<T> lift(std::expected<T, velmora_crypto::ChatError> value) {
    if (!value) return fail(value.error().message());
    return std::move(*value);
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

bool same_text(std::span<const std::uint8_t> plaintext, std::string_view text) {
    return std::ranges::equal(plaintext, bytes_of(text));
}

// A device's engine that knows only what the device's store holds.
Result<ChatV3BroadcastEngine> fresh_engine(const ChatV3Peer& peer, std::string_view device,
                                           ChatV3InMemoryStore& store) {
    auto local = peer.local_device(device);
    if (!local) return std::unexpected(std::move(local.error()));
    ChatV3BroadcastEngine out(std::move(*local));
    if (auto restored = out.restore_broadcast_states_from_store(store); !restored)
        return fail(restored.error().message());
    return out;
}

}  // namespace

Result<> cmd_chat_e2e_v3_broadcast(Args args) {
    if (auto ok = check_settings({Setting::StatementStore}); !ok) return ok;
    auto opening = open_chat_v3_pair("chat-e2e-v3-broadcast", args, "CHAT_V3_BROADCAST",
                                     "broadcast_alice", "broadcast_bob");
    if (!opening) return std::unexpected(std::move(opening.error()));
    const ChatV3Peer& alice = opening->pair.alice;
    const ChatV3Peer& bob = opening->pair.bob;
    const std::string& label = opening->pair.label;
    const ChatIdentityRecord& alice_record = opening->alice_record;
    const ChatIdentityRecord& bob_record = opening->bob_record;
    const auto& alice_xid = alice_record.xid;

    const std::uint64_t now = now_millis() / 1000;
    const auto fixture = broadcast_fixture_for_label(label);
    const auto audience = engine::audience_for_all_devices(bob_record);
    if (audience.size() != 2) return fail("Bob broadcast audience should have two devices");

    ChatV3InMemoryStore alice_store, phone_store, tablet_store;
    auto alice_engine = fresh_engine(alice, "alice-phone-1", alice_store);
    if (!alice_engine) return std::unexpected(std::move(alice_engine.error()));
    auto phone = fresh_engine(bob, "bob-phone-1", phone_store);
    if (!phone) return std::unexpected(std::move(phone.error()));
    auto tablet = fresh_engine(bob, "bob-tablet-1", tablet_store);
    if (!tablet) return std::unexpected(std::move(tablet.error()));

    // Generation 0, to both of Bob's devices.
    auto distribution = lift(alice_engine->start_broadcast_generation_with_store(
        alice_store, fixture.channel_id, 0, fixture.first_sender_key, audience, now));
    if (!distribution) return std::unexpected(std::move(distribution.error()));
    if (engine::broadcast_distribution_topic(fixture.channel_id, 0) != distribution->topic)
        return fail("broadcast distribution topic mismatch");
    auto echo = publish_and_wait_v3_broadcast_distribution(alice, *distribution, alice_xid);
    if (!echo) return std::unexpected(std::move(echo.error()));
    auto phone_accepted =
        lift(phone->accept_broadcast_distribution_with_store(phone_store, *echo, alice_record));
    if (!phone_accepted) return std::unexpected(std::move(phone_accepted.error()));
    auto tablet_accepted =
        lift(tablet->accept_broadcast_distribution_with_store(tablet_store, *echo, alice_record));
    if (!tablet_accepted) return std::unexpected(std::move(tablet_accepted.error()));
    if (phone_accepted->state_key != distribution->state_key ||
        tablet_accepted->state_key != distribution->state_key)
        return fail("accepted broadcast state keys did not match distribution");
    if (phone->accept_broadcast_distribution(*echo, alice_record))
        return fail("Bob phone accepted a replayed sender-key distribution");

    // From here on Bob's devices know only what their stores kept.
    phone = fresh_engine(bob, "bob-phone-1", phone_store);
    if (!phone) return std::unexpected(std::move(phone.error()));
    tablet = fresh_engine(bob, "bob-tablet-1", tablet_store);
    if (!tablet) return std::unexpected(std::move(tablet.error()));

    // The first message, read by both devices once.
    const std::string first_text = "chat v3 broadcast smoke first " + label;
    auto first = lift(alice_engine->encrypt_broadcast_with_store(
        alice_store, distribution->state_key, bytes_of(first_text), now + 1, now + kDay));
    if (!first) return std::unexpected(std::move(first.error()));
    if (first->record.sender_seq != 0) return fail("first broadcast sender_seq was not 0");
    auto echo1 = publish_and_wait_v3_broadcast_message(alice, *first, alice_xid);
    if (!echo1) return std::unexpected(std::move(echo1.error()));
    auto phone_first = lift(phone->decrypt_broadcast_with_store(phone_store, *echo1, alice_record));
    if (!phone_first) return std::unexpected(std::move(phone_first.error()));
    auto tablet_first =
        lift(tablet->decrypt_broadcast_with_store(tablet_store, *echo1, alice_record));
    if (!tablet_first) return std::unexpected(std::move(tablet_first.error()));
    if (!same_text(phone_first->plaintext, first_text))
        return fail("Bob phone first broadcast plaintext mismatch");
    if (!same_text(tablet_first->plaintext, first_text))
        return fail("Bob tablet first broadcast plaintext mismatch");
    if (phone->decrypt_broadcast_with_store(phone_store, *echo1, alice_record))
        return fail("Bob phone accepted replayed first broadcast");

    // The second message from a restored sender continues the sequence; its duplicate
    // publication comes back unchanged and the phone's store refuses it.
    alice_engine = fresh_engine(alice, "alice-phone-1", alice_store);
    if (!alice_engine) return std::unexpected(std::move(alice_engine.error()));
    const std::string second_text = "chat v3 broadcast smoke second " + label;
    auto second = lift(alice_engine->encrypt_broadcast_with_store(
        alice_store, distribution->state_key, bytes_of(second_text), now + 2, now + kDay));
    if (!second) return std::unexpected(std::move(second.error()));
    if (second->record.sender_seq != 1) return fail("second broadcast sender_seq was not 1");
    auto echo2 = publish_and_wait_v3_broadcast_message(alice, *second, alice_xid);
    if (!echo2) return std::unexpected(std::move(echo2.error()));
    phone = fresh_engine(bob, "bob-phone-1", phone_store);
    if (!phone) return std::unexpected(std::move(phone.error()));
    auto phone_second =
        lift(phone->decrypt_broadcast_with_store(phone_store, *echo2, alice_record));
    if (!phone_second) return std::unexpected(std::move(phone_second.error()));
    if (!same_text(phone_second->plaintext, second_text))
        return fail("Bob phone second broadcast plaintext mismatch");
    auto echo2b = publish_and_wait_v3_broadcast_message(alice, *second, alice_xid);
    if (!echo2b) return std::unexpected(std::move(echo2b.error()));
    if (*echo2b != *echo2)
        return fail("duplicate broadcast publish returned different payload bytes");
    if (phone->decrypt_broadcast_with_store(phone_store, *echo2b, alice_record))
        return fail("Bob phone accepted duplicated second broadcast");

    // Generation 1 leaves the tablet out: taken by position, Bob's first device.
    const std::vector<velmora_crypto::v3::broadcast::BroadcastAudienceDevice> rotated_audience{
        audience.front()};
    auto rotated = lift(alice_engine->start_broadcast_generation_with_store(
        alice_store, fixture.channel_id, 1, fixture.rotated_sender_key, rotated_audience, now + 3));
    if (!rotated) return std::unexpected(std::move(rotated.error()));
    auto rotated_echo = publish_and_wait_v3_broadcast_distribution(alice, *rotated, alice_xid);
    if (!rotated_echo) return std::unexpected(std::move(rotated_echo.error()));
    auto phone_rotated = lift(
        phone->accept_broadcast_distribution_with_store(phone_store, *rotated_echo, alice_record));
    if (!phone_rotated) return std::unexpected(std::move(phone_rotated.error()));
    tablet = fresh_engine(bob, "bob-tablet-1", tablet_store);
    if (!tablet) return std::unexpected(std::move(tablet.error()));
    if (tablet->accept_broadcast_distribution_with_store(tablet_store, *rotated_echo, alice_record))
        return fail("Removed Bob tablet accepted rotated sender-key distribution");

    const std::string rotated_text = "chat v3 broadcast smoke rotated " + label;
    auto third = lift(alice_engine->encrypt_broadcast_with_store(
        alice_store, rotated->state_key, bytes_of(rotated_text), now + 4, now + kDay));
    if (!third) return std::unexpected(std::move(third.error()));
    if (third->record.sender_seq != 0)
        return fail("rotated broadcast sender_seq was not reset to 0");
    auto echo3 = publish_and_wait_v3_broadcast_message(alice, *third, alice_xid);
    if (!echo3) return std::unexpected(std::move(echo3.error()));
    auto phone_third = lift(phone->decrypt_broadcast_with_store(phone_store, *echo3, alice_record));
    if (!phone_third) return std::unexpected(std::move(phone_third.error()));
    if (!same_text(phone_third->plaintext, rotated_text))
        return fail("Bob phone rotated broadcast plaintext mismatch");
    if (tablet->decrypt_broadcast_with_store(tablet_store, *echo3, alice_record))
        return fail("Removed Bob tablet decrypted rotated broadcast");

    err_line("CHAT_V3_BROADCAST_CHANNEL_ID=" + hex_prefixed(fixture.channel_id));
    err_line("CHAT_V3_BROADCAST_DISTRIBUTION_TOPIC=" + distribution->topic);
    err_line("CHAT_V3_BROADCAST_MESSAGE_TOPIC=" + first->topic);
    err_line("CHAT_V3_BROADCAST_FIRST_SEQ=" + std::to_string(first->record.sender_seq));
    err_line("CHAT_V3_BROADCAST_SECOND_SEQ=" + std::to_string(second->record.sender_seq));
    err_line("CHAT_V3_BROADCAST_ROTATED_SEQ=" + std::to_string(third->record.sender_seq));
    return out_line("CHAT_V3_BROADCAST_E2E_RESULT=ok");
}

}  // namespace quillon
