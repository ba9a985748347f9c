#pragma once
// The sender-key broadcast tests: a sending chain of Alice's laptop towards Bob's devices, and
// the record helpers they share. A fixture step that fails throws, which fails the test that
// called it (never the whole test binary).
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "v3_support.hpp"
#include "velmora_crypto/primitives.hpp"
#include "velmora_crypto/v3/broadcast.hpp"
#include "velmora_crypto/v3/broadcast_storage.hpp"
#include "velmora_dcbor/dcbor.hpp"
#include "velmora_test/hex.hpp"

namespace velmora_crypto::broadcast_test {

using namespace velmora_crypto::v3::broadcast;
using test::Bytes;
using test::Key32;
namespace storage = velmora_crypto::v3::storage;
namespace cbor = velmora_dcbor;

inline constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();

inline const Key32 kChannel = test::seed32("channel");
inline const Key32 kChain = test::seed32("chain");

// Alice's laptop sends; `seed` signs. The receiver starts from the same chain key.
struct Chain {
    test::TestIdentity alice = test::alice();
    test::TestIdentity bob = test::bob();
    Key32 seed = alice.devices[0].signing_seed;
    Key32 key = test::ed25519_pub(seed);
    std::vector<BroadcastAudienceDevice> audience;
    BroadcastSenderKeyState sender;
    BroadcastSenderKeyState receiver;

    explicit Chain(std::uint64_t generation = 0) {
        for (std::size_t i = 0; i < bob.devices.size(); ++i)
            audience.push_back({bob.record.xid, bob.devices[i].device_id,
                                test::x25519_pub(bob.devices[i].agreement_secret)});
        sender = BroadcastSenderKeyState::from_parts(kChannel, alice.record.xid, "alice-laptop",
                                                     generation, broadcast_audience_hash(audience),
                                                     0, kChain, {});
        receiver = sender.clone();
    }
    BroadcastMessageRecord send(std::string_view text, std::uint64_t expires = 200) {
        auto r = encrypt_broadcast_message(sender, test::text_bytes(text), seed, 100, expires);
        if (!r) throw std::runtime_error("fixture: encrypt_broadcast_message failed");
        return *r;
    }
    // Sends up to and including sequence n; returns the record of n.
    BroadcastMessageRecord send_at(std::uint64_t n) {
        while (sender.next_sender_seq < n) {
            if (!advance_sender_key_state(sender))
                throw std::runtime_error("fixture: advance_sender_key_state failed");
        }
        return send("at " + std::to_string(n));
    }
};

inline Bytes snapshot(const BroadcastSenderKeyState& s) {
    return storage::encode_broadcast_sender_key_state(s);
}

inline std::vector<std::uint64_t> skipped_seqs(const BroadcastSenderKeyState& s) {
    std::vector<std::uint64_t> out;
    for (const auto& [k, v] : s.skipped_message_keys)
        out.push_back(k);
    return out;
}

// The encoding of a record's map with `key` replaced by `v`, or removed when `v` is empty.
inline Bytes with_key(const cbor::Value& record, std::uint64_t key, std::optional<cbor::Value> v) {
    auto map = std::get<cbor::Map>(record.data);
    std::erase_if(map, [&](const auto& e) { return e.key == cbor::Value::uint(key); });
    if (v) map.push_back(cbor::entry(key, std::move(*v)));
    return cbor::encode(cbor::Value::map(std::move(map)));
}

}  // namespace velmora_crypto::broadcast_test
