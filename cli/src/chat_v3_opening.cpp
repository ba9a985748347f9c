/*
 * Reads the Alice and Bob peers from the command's flags. It prints the label, both usernames and
 * both hex xids as prefixed marker lines. It then publishes each peer's identity record and waits
 * for its echo, Alice first. Any failure returns at once, so Bob's record is not published when
 * Alice's fails. The result holds the pair with both echoed records.
 */
#include "quillon/chat_v3.hpp"
#include "quillon/hexutil.hpp"
#include "quillon/output.hpp"

namespace quillon {

Result<ChatV3Opening> open_chat_v3_pair(std::string_view command, std::span<const std::string> args,
                                        std::string_view prefix, std::string_view alice_name,
                                        std::string_view bob_name) {
    auto pair = read_chat_v3_pair(command, args);
    if (!pair) return std::unexpected(std::move(pair.error()));
    // The prefix is copied once so each marker line can be built by concatenation.
    const std::string p(prefix);
    err_line(p + "_LABEL=" + pair->label);
    err_line(p + "_ALICE_USERNAME=" + pair->alice.material.full_username);
    err_line(p + "_BOB_USERNAME=" + pair->bob.material.full_username);
    err_line(p + "_ALICE_XID=" + hex_prefixed(pair->alice.identity.xid));
    err_line(p + "_BOB_XID=" + hex_prefixed(pair->bob.identity.xid));

    auto alice_record = publish_and_wait_v3_identity(pair->alice, alice_name);
    if (!alice_record) return std::unexpected(std::move(alice_record.error()));
    auto bob_record = publish_and_wait_v3_identity(pair->bob, bob_name);
    if (!bob_record) return std::unexpected(std::move(bob_record.error()));
    return ChatV3Opening{std::move(*pair), std::move(*alice_record), std::move(*bob_record)};
}

}  // namespace quillon
