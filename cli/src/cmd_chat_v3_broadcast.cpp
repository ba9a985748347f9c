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
using engine::ChatV3PreparedBroadcastDistribution;
using engine::ChatV3PreparedBroadcastMessage;
using engine::ChatV3ReceivedBroadcastMessage;
using AudienceDevice = velmora_crypto::v3::broadcast::BroadcastAudienceDevice;

// Seconds in a day. encrypt adds this to the scenario's start time, so every message expires one
// day after the run began.
constexpr std::uint64_t kDay = 86'400;

// Turns the engine's std::expected into the command's Result and keeps only the error's message
// text.
template <class T>
Result<T> lift(std::expected<T, velmora_crypto::ChatError> value) {
    if (!value) return fail(value.error().message());
    return std::move(*value);
}

// Returns a view over the text's own characters, not a copy, so it is valid only while the string
// it came from lives.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Compares the lengths and every byte, so a plaintext that is longer or shorter than the text also
// fails.
bool same_text(std::span<const std::uint8_t> plaintext, std::string_view text) {
    return std::ranges::equal(plaintext, bytes_of(text));
}

// A device: the store it keeps and an engine that knows only what that store held when the
// engine was made.
class Device {
  public:
    // The constructor makes no engine. engine() dereferences the optional, so each device must be
    // restarted before its first use; the command does this for all three devices.
    Device(const ChatV3Peer& peer, std::string_view id) : peer_(peer), id_(id) {}
    // The engine made anew from the store, as after a restart of the device.
    Result<> restart() {
        // The device's keys come from the peer by id on every call. A failure here returns early
        // and leaves any earlier engine in place.
        auto local = peer_.local_device(id_);
        if (!local) return std::unexpected(std::move(local.error()));
        // emplace drops the old engine, so anything it held only in memory is lost and only store_
        // carries state forward.
        engine_.emplace(std::move(*local));
        if (auto restored = engine_->restore_broadcast_states_from_store(store_); !restored)
            return fail(restored.error().message());
        return {};
    }
    ChatV3BroadcastEngine& engine() { return *engine_; }
    ChatV3InMemoryStore& store() { return store_; }

  private:
    // Held by reference, so the peer must outlive the device.
    const ChatV3Peer& peer_;
    std::string_view id_;
    // Kept across restarts; it is the only state a restarted engine sees.
    ChatV3InMemoryStore store_;
    std::optional<ChatV3BroadcastEngine> engine_;
};

// What every step reads, and the three devices: Alice's phone sends, Bob's phone and tablet
// receive.
struct Broadcast {
    // These references point into the opened pair and its records, which must outlive this struct.
    const ChatV3Peer& alice;
    const ChatIdentityRecord& alice_record;
    const std::string& label;
    BroadcastFixture fixture;
    // Unix seconds at the start of the run. The steps offset created_at and generation times from
    // it by 1 to 4.
    std::uint64_t now = 0;
    // Designated initializers must follow declaration order, so the command sets these three last,
    // in this order.
    Device sender, phone, tablet;
};

// Each step chooses its own created_at, but the expiry is always a day past the start time. The
// sequence checks below rely on the sender's store advancing per state key.
Result<ChatV3PreparedBroadcastMessage> encrypt(Broadcast& b,
                                               const engine::ChatV3BroadcastStateKey& state_key,
                                               std::string_view text, std::uint64_t created_at) {
    return lift(b.sender.engine().encrypt_broadcast_with_store(
        b.sender.store(), state_key, bytes_of(text), created_at, b.now + kDay));
}

Result<std::vector<std::uint8_t>> publish(Broadcast& b,
                                          const ChatV3PreparedBroadcastMessage& message) {
    // Publishes under Alice's xid and returns the bytes as the node echoed them; receivers are
    // only ever given these bytes.
    return publish_and_wait_v3_broadcast_message(b.alice, message, b.alice_record.xid);
}

// Reads from and writes to the device's store. A refused replay or duplicate shows up as an error
// here, and the callers treat that error as the expected outcome.
Result<ChatV3ReceivedBroadcastMessage> decrypt(Device& device, std::span<const std::uint8_t> echo,
                                               const ChatIdentityRecord& sender) {
    return lift(device.engine().decrypt_broadcast_with_store(device.store(), echo, sender));
}

// Generation 0, to both of Bob's devices: each accepts the echoed distribution under the state
// key Alice made, and a replay of it is refused.
Result<ChatV3PreparedBroadcastDistribution> generation_zero(
    Broadcast& b, std::span<const AudienceDevice> audience) {
    // Generation 0 uses the fixture's first sender key and the full two-device audience, stamped
    // with the start time.
    auto distribution = lift(b.sender.engine().start_broadcast_generation_with_store(
        b.sender.store(), b.fixture.channel_id, 0, b.fixture.first_sender_key, audience, b.now));
    if (!distribution) return std::unexpected(std::move(distribution.error()));
    // The topic must equal the one derived from the channel id and generation alone, so receivers
    // can find it without seeing the distribution.
    if (engine::broadcast_distribution_topic(b.fixture.channel_id, 0) != distribution->topic)
        return fail("broadcast distribution topic mismatch");
    // Both devices then accept the echoed bytes, not the locally prepared distribution.
    auto echo =
        publish_and_wait_v3_broadcast_distribution(b.alice, *distribution, b.alice_record.xid);
    if (!echo) return std::unexpected(std::move(echo.error()));
    auto phone_accepted = lift(b.phone.engine().accept_broadcast_distribution_with_store(
        b.phone.store(), *echo, b.alice_record));
    if (!phone_accepted) return std::unexpected(std::move(phone_accepted.error()));
    auto tablet_accepted = lift(b.tablet.engine().accept_broadcast_distribution_with_store(
        b.tablet.store(), *echo, b.alice_record));
    if (!tablet_accepted) return std::unexpected(std::move(tablet_accepted.error()));
    // Sender and both receivers must agree on the state key, because every later encrypt and
    // decrypt refers to it.
    if (phone_accepted->state_key != distribution->state_key ||
        tablet_accepted->state_key != distribution->state_key)
        return fail("accepted broadcast state keys did not match distribution");
    // Uses the store-less accept on the phone's engine, which has just taken this distribution;
    // success here means the replay went through.
    if (b.phone.engine().accept_broadcast_distribution(*echo, b.alice_record))
        return fail("Bob phone accepted a replayed sender-key distribution");
    return std::move(*distribution);
}

// The first message, read once by each of Bob's devices, which from here on know only what
// their stores kept.
Result<ChatV3PreparedBroadcastMessage> first_message(
    Broadcast& b, const ChatV3PreparedBroadcastDistribution& distribution) {
    // Restarting both receivers first proves that the accepted distribution was written to their
    // stores and not only kept in the engines.
    if (auto ok = b.phone.restart(); !ok) return std::unexpected(std::move(ok.error()));
    if (auto ok = b.tablet.restart(); !ok) return std::unexpected(std::move(ok.error()));
    const std::string text = "chat v3 broadcast smoke first " + b.label;
    // created_at is start plus 1, so it falls after the distribution's start time.
    auto first = encrypt(b, distribution.state_key, text, b.now + 1);
    if (!first) return std::unexpected(std::move(first.error()));
    // The first message under a fresh state key must carry sequence 0.
    if (first->record.sender_seq != 0) return fail("first broadcast sender_seq was not 0");
    auto echo = publish(b, *first);
    if (!echo) return std::unexpected(std::move(echo.error()));
    auto phone_first = decrypt(b.phone, *echo, b.alice_record);
    if (!phone_first) return std::unexpected(std::move(phone_first.error()));
    auto tablet_first = decrypt(b.tablet, *echo, b.alice_record);
    if (!tablet_first) return std::unexpected(std::move(tablet_first.error()));
    if (!same_text(phone_first->plaintext, text))
        return fail("Bob phone first broadcast plaintext mismatch");
    if (!same_text(tablet_first->plaintext, text))
        return fail("Bob tablet first broadcast plaintext mismatch");
    // A second decrypt of the same echo on the phone must fail; success would mean its store did
    // not record the first read.
    if (decrypt(b.phone, *echo, b.alice_record))
        return fail("Bob phone accepted replayed first broadcast");
    return std::move(*first);
}

// The second message, from a restored sender, continues the sequence; its duplicate
// publication comes back unchanged and the phone's store refuses it.
Result<ChatV3PreparedBroadcastMessage> second_from_restored_sender(
    Broadcast& b, const ChatV3PreparedBroadcastDistribution& distribution) {
    // Because the sender restarts here, sequence 1 can only come from what its store kept after
    // the first encrypt.
    if (auto ok = b.sender.restart(); !ok) return std::unexpected(std::move(ok.error()));
    const std::string text = "chat v3 broadcast smoke second " + b.label;
    auto second = encrypt(b, distribution.state_key, text, b.now + 2);
    if (!second) return std::unexpected(std::move(second.error()));
    if (second->record.sender_seq != 1) return fail("second broadcast sender_seq was not 1");
    auto echo = publish(b, *second);
    if (!echo) return std::unexpected(std::move(echo.error()));
    // The phone restarts after the publish, so reading message 2 depends on state stored when it
    // read the first message.
    if (auto ok = b.phone.restart(); !ok) return std::unexpected(std::move(ok.error()));
    auto phone_second = decrypt(b.phone, *echo, b.alice_record);
    if (!phone_second) return std::unexpected(std::move(phone_second.error()));
    if (!same_text(phone_second->plaintext, text))
        return fail("Bob phone second broadcast plaintext mismatch");
    // Publishing the same prepared message again must yield byte-identical echo bytes, so the
    // phone receives exactly the bytes it has already read.
    auto duplicate = publish(b, *second);
    if (!duplicate) return std::unexpected(std::move(duplicate.error()));
    if (*duplicate != *echo)
        return fail("duplicate broadcast publish returned different payload bytes");
    // The phone has already decrypted these bytes, so success here means its store let the
    // duplicate through.
    if (decrypt(b.phone, *duplicate, b.alice_record))
        return fail("Bob phone accepted duplicated second broadcast");
    return std::move(*second);
}

// Generation 1 leaves the tablet out (taken by position, Bob's first device stays): the tablet
// refuses the new distribution and cannot read the message sent under it, whose sequence
// starts again at 0.
Result<ChatV3PreparedBroadcastMessage> rotation(Broadcast& b,
                                                std::span<const AudienceDevice> audience) {
    // Only the audience's first entry is kept; the scenario relies on that entry being Bob's
    // phone.
    const std::vector<AudienceDevice> rotated_audience{audience.front()};
    // Generation 1 uses the fixture's rotated key and starts at start plus 3.
    auto rotated = lift(b.sender.engine().start_broadcast_generation_with_store(
        b.sender.store(), b.fixture.channel_id, 1, b.fixture.rotated_sender_key, rotated_audience,
        b.now + 3));
    if (!rotated) return std::unexpected(std::move(rotated.error()));
    auto rotated_echo =
        publish_and_wait_v3_broadcast_distribution(b.alice, *rotated, b.alice_record.xid);
    if (!rotated_echo) return std::unexpected(std::move(rotated_echo.error()));
    auto phone_rotated = lift(b.phone.engine().accept_broadcast_distribution_with_store(
        b.phone.store(), *rotated_echo, b.alice_record));
    if (!phone_rotated) return std::unexpected(std::move(phone_rotated.error()));
    // The tablet restarts before trying, so its refusal rests on its store, which holds only
    // generation 0.
    if (auto ok = b.tablet.restart(); !ok) return std::unexpected(std::move(ok.error()));
    if (b.tablet.engine().accept_broadcast_distribution_with_store(b.tablet.store(), *rotated_echo,
                                                                   b.alice_record))
        return fail("Removed Bob tablet accepted rotated sender-key distribution");

    const std::string text = "chat v3 broadcast smoke rotated " + b.label;
    auto third = encrypt(b, rotated->state_key, text, b.now + 4);
    if (!third) return std::unexpected(std::move(third.error()));
    // A new generation starts a new sequence, so its first message must be 0 again rather than 2.
    if (third->record.sender_seq != 0)
        return fail("rotated broadcast sender_seq was not reset to 0");
    auto echo = publish(b, *third);
    if (!echo) return std::unexpected(std::move(echo.error()));
    auto phone_third = decrypt(b.phone, *echo, b.alice_record);
    if (!phone_third) return std::unexpected(std::move(phone_third.error()));
    if (!same_text(phone_third->plaintext, text))
        return fail("Bob phone rotated broadcast plaintext mismatch");
    // The tablet never accepted generation 1, so decrypting the rotated message must fail.
    if (decrypt(b.tablet, *echo, b.alice_record))
        return fail("Removed Bob tablet decrypted rotated broadcast");
    return std::move(*third);
}

}  // namespace

Result<> cmd_chat_e2e_v3_broadcast(Args args) {
    // The statement-store setting is checked before anything is opened.
    if (auto ok = check_settings({Setting::StatementStore}); !ok) return ok;
    auto opening = open_chat_v3_pair("chat-e2e-v3-broadcast", args, "CHAT_V3_BROADCAST",
                                     "broadcast_alice", "broadcast_bob");
    if (!opening) return std::unexpected(std::move(opening.error()));
    const ChatV3Pair& pair = opening->pair;
    // now is in whole seconds, the millisecond clock divided by 1000. The fixture is derived from
    // the pair's label.
    Broadcast b{.alice = pair.alice,
                .alice_record = opening->alice_record,
                .label = pair.label,
                .fixture = broadcast_fixture_for_label(pair.label),
                .now = now_millis() / 1000,
                .sender = Device(pair.alice, "alice-phone-1"),
                .phone = Device(pair.bob, "bob-phone-1"),
                .tablet = Device(pair.bob, "bob-tablet-1")};
    // Built from Bob's identity record. Exactly two devices, the phone and the tablet, are
    // expected, and the rotation step keeps the first one.
    const auto audience = engine::audience_for_all_devices(opening->bob_record);
    if (audience.size() != 2) return fail("Bob broadcast audience should have two devices");
    // Each device gets its first engine here. Returning the restart's Result stops the command at
    // the first device that cannot load.
    for (Device* device : {&b.sender, &b.phone, &b.tablet})
        if (auto ok = device->restart(); !ok) return ok;

    // The steps run in this fixed order, each relying on the stores the earlier ones left; any
    // failure ends the command.
    auto distribution = generation_zero(b, audience);
    if (!distribution) return std::unexpected(std::move(distribution.error()));
    auto first = first_message(b, *distribution);
    if (!first) return std::unexpected(std::move(first.error()));
    auto second = second_from_restored_sender(b, *distribution);
    if (!second) return std::unexpected(std::move(second.error()));
    auto third = rotation(b, audience);
    if (!third) return std::unexpected(std::move(third.error()));

    // These markers go to stderr; only the final result line goes to stdout.
    err_line("CHAT_V3_BROADCAST_CHANNEL_ID=" + hex_prefixed(b.fixture.channel_id));
    err_line("CHAT_V3_BROADCAST_DISTRIBUTION_TOPIC=" + distribution->topic);
    err_line("CHAT_V3_BROADCAST_MESSAGE_TOPIC=" + first->topic);
    // On success these print 0, 1 and 0, the values the steps already checked.
    err_line("CHAT_V3_BROADCAST_FIRST_SEQ=" + std::to_string(first->record.sender_seq));
    err_line("CHAT_V3_BROADCAST_SECOND_SEQ=" + std::to_string(second->record.sender_seq));
    err_line("CHAT_V3_BROADCAST_ROTATED_SEQ=" + std::to_string(third->record.sender_seq));
    return out_line("CHAT_V3_BROADCAST_E2E_RESULT=ok");
}

}  // namespace quillon
