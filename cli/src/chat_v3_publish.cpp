// Publish-and-echo of third-generation records: a statement signed by the sender's account on
// the record's topic, submitted over a fresh subscription, and the node's echo of it. Only an
// echo that is the sender's own statement, on the topic, with the published record, is taken.
#include <algorithm>
#include <functional>

#include "quillon/chat_v3.hpp"
#include "quillon/clock.hpp"
#include "quillon/output.hpp"
#include "quillon/statement_submit.hpp"
#include "velmora_chain/statement_store/transport.hpp"

namespace quillon {
namespace {

namespace ss = velmora_encoding::statement_store;
namespace identity = velmora_crypto::v3::identity;
namespace broadcast = velmora_crypto::v3::broadcast;
using velmora_crypto::v3::message::DmMessageRecord;
using DataTest = std::function<bool(std::span<const std::uint8_t>)>;
using Bytes = std::vector<std::uint8_t>;

// Element-wise equality; spans of different sizes are unequal.
bool same(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    return std::ranges::equal(a, b);
}

// Publishes `data` on `topic` and returns the data of the first statement signed by the peer's
// account, carrying the topic at any position, whose data passes `test`.
Result<Bytes> publish_and_echo(const ChatV3Peer& peer, std::string_view topic,
                               std::span<const std::uint8_t> data, const DataTest& test,
                               std::uint64_t seconds) {
    // The topic is hashed the same way build_v3_statement_with_wallet_key does, so the echo filter
    // compares against the topic actually published.
    const auto topic_hash = ss::string_to_topic(topic);
    auto statement = build_v3_statement_with_wallet_key(peer, topic, data);
    if (!statement) return std::unexpected(std::move(statement.error()));
    // An echo counts only if the peer's account signed it and it carries the topic; its data must
    // also pass test.
    auto echo = submit_and_wait_for_echo(
        *statement,
        [&](const Statement& s) {
            if (!s.signer || *s.signer != peer.account_id) return false;
            if (std::ranges::find(s.topics, topic_hash) == s.topics.end()) return false;
            return test(s.data);
        },
        seconds);
    if (!echo) return std::unexpected(std::move(echo.error()));
    return std::move(echo->data);
}

// A record type's echo test: it decodes to the published record, from the expected sender.
template <class Record>
DataTest decodes_to(const Record& published, std::span<const std::uint8_t, 32> sender_xid) {
    // published is captured by reference and must outlive the returned test. sender_xid still
    // views the caller's bytes.
    return [&published, sender_xid](std::span<const std::uint8_t> data) {
        auto record = Record::from_cbor_data(data);
        return record && *record == published && same(record->sender_xid, sender_xid);
    };
}

}  // namespace

// Encodes a single-topic statement in the configured transport dialect, timestamped now. The
// peer's wallet keypair signs it and its public key is embedded.
Result<Bytes> build_v3_statement_with_wallet_key(const ChatV3Peer& peer, std::string_view topic,
                                                 std::span<const std::uint8_t> data) {
    const ss::Topic topics[1] = {ss::string_to_topic(topic)};
    auto bytes = ss::encode_statement_with_dialect(
        velmora_chain::statement_store::transport::configured_dialect(), now_unix_seconds(),
        std::nullopt, std::nullopt, 0, topics, data, peer.keypair.public_key(),
        signing_callback(peer.keypair));
    if (!bytes) return fail(bytes.error());
    return std::move(*bytes);
}

Result<Bytes> publish_and_wait_v3_payload(const ChatV3Peer& peer, std::string_view topic,
                                          std::span<const std::uint8_t> payload,
                                          std::uint64_t seconds) {
    return publish_and_echo(
        peer, topic, payload,
        [payload](std::span<const std::uint8_t> data) { return same(data, payload); }, seconds);
}

Result<Bytes> publish_and_wait_v3_message(const ChatV3Peer& peer,
                                          const ChatV3PreparedDmMessage& message,
                                          std::span<const std::uint8_t, 32> expected_sender_xid,
                                          std::span<const std::uint8_t, 32> expected_recipient_xid,
                                          std::uint64_t seconds) {
    // Publishing is refused before any submit when the prepared topic differs from the one derived
    // from the room id.
    if (velmora_crypto::v3::engine::dm_message_topic(message.record.room_id) != message.topic)
        return fail("engine message topic does not match room id");
    return publish_and_echo(
        peer, message.topic, message.payload,
        [&](std::span<const std::uint8_t> data) {
            auto record = DmMessageRecord::from_cbor_data(data);
            // Beyond matching the record, both the sender and recipient xids must be the expected
            // ones.
            return record && *record == message.record &&
                   same(record->sender_xid, expected_sender_xid) &&
                   same(record->recipient_xid, expected_recipient_xid);
        },
        seconds);
}

// Signs the peer's record with its identity seed and prepares the topic and bytes for the account.
// The echo must parse, for this account, to that same signed record. The echo is parsed again to
// return it.
Result<ChatIdentityRecord> publish_and_wait_v3_identity(const ChatV3Peer& peer,
                                                        std::string_view name,
                                                        std::uint64_t seconds) {
    const auto signed_record =
        identity::sign_identity_record(peer.identity, peer.identity_seed.span());
    auto prepared = identity::prepare_identity_publish(signed_record, peer.account_id);
    if (!prepared) return fail(prepared.error().message());
    const auto& [topic, bytes] = *prepared;
    auto echo = publish_and_echo(
        peer, topic, bytes,
        [&](std::span<const std::uint8_t> data) {
            auto parsed = identity::parse_identity_response(data, peer.account_id);
            return parsed && *parsed == signed_record;
        },
        seconds);
    if (!echo) return std::unexpected(std::move(echo.error()));
    auto parsed = identity::parse_identity_response(*echo, peer.account_id);
    if (!parsed) return fail(parsed.error().message());
    // For example, name "ALICE" prints "CHAT_V3_ALICE_IDENTITY_TOPIC=" followed by the topic.
    err_line("CHAT_V3_" + std::string(name) + "_IDENTITY_TOPIC=" + topic);
    return std::move(*parsed);
}

Result<Bytes> publish_and_wait_v3_broadcast_message(
    const ChatV3Peer& peer, const ChatV3PreparedBroadcastMessage& message,
    std::span<const std::uint8_t, 32> expected_sender_xid, std::uint64_t seconds) {
    // Publishing is refused when the prepared topic differs from the one derived from the channel
    // id.
    if (velmora_crypto::v3::engine::broadcast_message_topic(message.record.channel_id) !=
        message.topic)
        return fail("engine broadcast topic does not match channel id");
    return publish_and_echo(peer, message.topic, message.payload,
                            decodes_to(message.record, expected_sender_xid), seconds);
}

// No topic cross-check is made here; the echo only has to decode to the record from the expected
// sender.
Result<Bytes> publish_and_wait_v3_broadcast_distribution(
    const ChatV3Peer& peer, const ChatV3PreparedBroadcastDistribution& distribution,
    std::span<const std::uint8_t, 32> expected_sender_xid, std::uint64_t seconds) {
    return publish_and_echo(peer, distribution.topic, distribution.payload,
                            decodes_to(distribution.record, expected_sender_xid), seconds);
}

}  // namespace quillon
