#include "velmora_crypto/v3/storage.hpp"

#include "../curve25519.hpp"
#include "record_fields.hpp"

namespace velmora_crypto::v3::storage {

namespace {

namespace cbor = velmora_dcbor;
using cbor::Map;
using cbor::Value;
using detail::bytes_value;
using detail::get_fixed;
using detail::text_value;

std::unexpected<ChatError> encoding(std::string text) {
    return std::unexpected(ChatError::invalid_encoding(std::move(text)));
}

template <std::size_t N>
std::expected<void, std::string> read_secret(const Map& m, std::uint64_t key, const char* label,
                                             velmora_secret::SecretArray<N>& out) {
    auto bytes = velmora_dcbor::get_bytes(m, key);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (bytes->size() != N)
        return std::unexpected(std::string(label) + " must be " + std::to_string(N) +
                               " bytes, got " + std::to_string(bytes->size()));
    out = velmora_secret::SecretArray<N>(std::span<const std::uint8_t, N>(bytes->data(), N));
    return {};
}

std::expected<ratchet::V3RatchetState, std::string> decode_ratchet(const Value& value) {
    auto map = cbor::as_map(value);
    if (!map) return std::unexpected(std::move(map.error()));
    const Map& m = **map;
    auto algorithm = cbor::get_u64(m, 0);
    if (!algorithm) return std::unexpected(std::move(algorithm.error()));
    if (*algorithm != 0)
        return std::unexpected("unsupported v3 ratchet algorithm " + std::to_string(*algorithm));
    ratchet::V3RatchetState r;
    if (auto ok = read_secret(m, 1, "root_key", r.root_key); !ok)
        return std::unexpected(std::move(ok.error()));
    if (auto ok = read_secret(m, 2, "send_chain_key", r.send_chain_key); !ok)
        return std::unexpected(std::move(ok.error()));
    if (auto ok = read_secret(m, 3, "receive_chain_key", r.receive_chain_key); !ok)
        return std::unexpected(std::move(ok.error()));
    auto send = cbor::get_u64(m, 4);
    if (!send) return std::unexpected(std::move(send.error()));
    auto receive = cbor::get_u64(m, 5);
    if (!receive) return std::unexpected(std::move(receive.error()));
    r.send_seq = *send;
    r.receive_seq = *receive;
    return r;
}

// Wipes every byte string in a value tree (copies of chain keys). The tree is either ours or
// came through the decoder, which bounds its depth.
void wipe_byte_strings(Value& value) {
    if (auto* b = std::get_if<cbor::Bytes>(&value.data)) {
        velmora_secret::wipe(*b);
    } else if (auto* m = std::get_if<Map>(&value.data)) {
        for (auto& e : *m)
            wipe_byte_strings(e.value);
    } else if (auto* a = std::get_if<cbor::Array>(&value.data)) {
        for (auto& v : *a)
            wipe_byte_strings(v);
    }
}

struct WipeTree {
    Value& value;
    ~WipeTree() { wipe_byte_strings(value); }
};

}  // namespace

Bytes encode_dm_session_state(const session::DmSessionState& s) {
    const auto& r = s.ratchet;
    Value ratchet = Value::map({
        cbor::entry(0, Value::uint(0)),
        cbor::entry(1, bytes_value(r.root_key.span())),
        cbor::entry(2, bytes_value(r.send_chain_key.span())),
        cbor::entry(3, bytes_value(r.receive_chain_key.span())),
        cbor::entry(4, Value::uint(r.send_seq)),
        cbor::entry(5, Value::uint(r.receive_seq)),
    });
    Value stored = Value::map({
        cbor::entry(0, Value::uint(1)),
        cbor::entry(1, Value::uint(s.role)),
        cbor::entry(2, bytes_value(s.room_id)),
        cbor::entry(3, bytes_value(s.local_xid)),
        cbor::entry(4, text_value(s.local_device_id)),
        cbor::entry(5, bytes_value(s.remote_xid)),
        cbor::entry(6, text_value(s.remote_device_id)),
        cbor::entry(7, Value::uint(s.epoch_id)),
        cbor::entry(8, Value::uint(s.created_at)),
        cbor::entry(9, std::move(ratchet)),
        cbor::entry(10, Value::uint(s.state_generation)),
    });
    // The keys were copied into the value tree; wipe those copies before it is freed.
    WipeTree guard{stored};
    return cbor::encode(stored);
}

std::expected<session::DmSessionState, ChatError> decode_dm_session_state(
    std::span<const std::uint8_t> bytes) {
    auto value = cbor::decode(bytes);
    if (!value) return encoding(std::move(value.error()));
    WipeTree guard{*value};
    auto map = cbor::as_map(*value);
    if (!map) return encoding(std::move(map.error()));
    const Map& m = **map;
    auto version = cbor::get_u64(m, 0);
    if (!version) return encoding(std::move(version.error()));
    if (*version != 1)
        return encoding("unsupported chat v3 session state version " + std::to_string(*version));
    auto role = cbor::get_u64(m, 1);
    if (!role) return encoding(std::move(role.error()));
    if (*role > 1) return encoding("unsupported dm session role " + std::to_string(*role));
    session::DmSessionState s;
    s.role = static_cast<std::uint8_t>(*role);
    auto ratchet_value = cbor::get(m, 9);
    if (!ratchet_value) return encoding(std::move(ratchet_value.error()));
    auto ratchet = decode_ratchet(**ratchet_value);
    if (!ratchet) return encoding(std::move(ratchet.error()));
    s.ratchet = std::move(*ratchet);
    auto room = get_fixed<32>(m, 2, "room_id");
    if (!room) return encoding(std::move(room.error()));
    s.room_id = *room;
    auto local_xid = get_fixed<32>(m, 3, "local_xid");
    if (!local_xid) return encoding(std::move(local_xid.error()));
    s.local_xid = *local_xid;
    auto local_device = cbor::get_text(m, 4);
    if (!local_device) return encoding(std::move(local_device.error()));
    s.local_device_id = std::string(*local_device);
    auto remote_xid = get_fixed<32>(m, 5, "remote_xid");
    if (!remote_xid) return encoding(std::move(remote_xid.error()));
    s.remote_xid = *remote_xid;
    auto remote_device = cbor::get_text(m, 6);
    if (!remote_device) return encoding(std::move(remote_device.error()));
    s.remote_device_id = std::string(*remote_device);
    auto epoch = cbor::get_u64(m, 7);
    if (!epoch) return encoding(std::move(epoch.error()));
    s.epoch_id = *epoch;
    auto generation = cbor::get_u64(m, 10);
    if (!generation) return encoding(std::move(generation.error()));
    s.state_generation = *generation;
    auto created = cbor::get_u64(m, 8);
    if (!created) return encoding(std::move(created.error()));
    s.created_at = *created;
    s.next_send_seq = s.ratchet.send_seq;
    s.next_receive_seq = s.ratchet.receive_seq;
    return s;
}

std::array<std::uint8_t, 32> state_commitment(std::span<const std::uint8_t> stored) {
    return velmora_crypto::detail::sha256({stored});
}

}  // namespace velmora_crypto::v3::storage
