// libFuzzer target: the first-generation chat-request verifier and room-message reader never
// crash on hostile statement data; they only succeed or fail.
#include <cstddef>
#include <cstdint>
#include <span>

#include "quillon/chat_peer.hpp"

namespace {

// Builds a peer from a mnemonic phrase, always under the username "fuzz.0001"; `name` only
// prefixes from_material's error messages.
quillon::ChatPeer make_peer(const char* phrase, const char* name) {
    auto material = quillon::attestation_material_for_mnemonic_and_username(phrase, "fuzz.0001");
    return std::move(*quillon::ChatPeer::from_material(name, std::move(*material)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Statics are built on the first input and then kept, so every input runs against the same two
    // peers and engine.
    static quillon::ChatPeer alice = make_peer(
        "legal winner thank year wave sausage worth useful legal winner thank yellow", "alice");
    static quillon::ChatPeer bob = make_peer(
        "letter advice cage absurd amount doctor acoustic avoid letter advice cage above", "bob");
    static const velmora_mobile::MobileChatEngine engine;
    // The same bytes go to both readers: first as a chat request from Alice to Bob carrying
    // "fuzz", then as a room message in the room named by Alice's account id, signed by Alice.
    const std::span<const std::uint8_t> input(data, size);
    (void)quillon::decrypt_and_verify_chat_request(input, bob, alice, engine, "fuzz");
    const std::uint8_t key[32] = {};
    (void)quillon::decrypt_room_message(engine, input, alice.account_id, key, alice.account_id,
                                        alice.chat_public_key);
    // Outcomes are discarded; only a crash counts as a finding.
    return 0;
}
