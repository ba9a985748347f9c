// chat-e2e-v3-identity-selection: junk, an expired record and two valid ones go through the node
// on one account's identity topic, and identity selection must pick the freshest valid record
// out of what the node echoed back.
#include <string>
#include <utility>
#include <vector>

#include "quillon/chat_v3.hpp"
#include "quillon/chat_v3_identity.hpp"
#include "quillon/clock.hpp"
#include "quillon/commands.hpp"
#include "quillon/flags.hpp"
#include "quillon/hexutil.hpp"
#include "quillon/output.hpp"
#include "quillon/settings_check.hpp"

namespace quillon {
namespace {

namespace identity = velmora_crypto::v3::identity;

}  // namespace

Result<> cmd_chat_e2e_v3_identity_selection(Args args) {
    // The statement-store setting is checked before any flags are read.
    if (auto ok = check_settings({Setting::StatementStore}); !ok) return ok;
    auto flags =
        FlagReader("chat-e2e-v3-identity-selection").value("--peer").value("--label").read(args);
    if (!flags) return std::unexpected(std::move(flags.error()));
    // Without --label the current millisecond count is used, so the junk payload differs on each
    // run.
    const std::string label = flags->get("--label").value_or(std::to_string(now_millis()));
    std::vector<ChatV3DeviceFixture> fixtures;
    // The peer carries only this one device fixture, which is why the selected summary must list
    // exactly alice-phone-1.
    fixtures.push_back(alice_phone_fixture());
    auto peer = v3_peer_from_flag(*flags, "--peer", identity_selection_seed(), std::move(fixtures));
    if (!peer) return std::unexpected(std::move(peer.error()));
    // The same instant is used to build the copies and to select among them, so which copy counts
    // as expired is fixed for the run.
    const std::uint64_t now = now_unix_seconds();
    const std::string topic = identity::identity_topic(peer->account_id);

    // Positions 0 to 3: the junk text, then the expired, the valid and the freshest copy.
    const auto copies = identity_selection_copies(peer->identity, peer->identity_seed.span(), now);
    // The junk goes first, so copy i sits at payload index i + 1.
    std::vector<std::vector<std::uint8_t>> payloads{identity_selection_junk(label)};
    for (const auto& copy : copies)
        payloads.push_back(copy.to_cbor_data());
    std::vector<identity::Bytes> echoes;
    for (const auto& payload : payloads) {
        // Payloads are published in order, and selection reads the node's echoes, not the local
        // payloads.
        auto echo = publish_and_wait_v3_payload(*peer, topic, payload);
        if (!echo) return std::unexpected(std::move(echo.error()));
        echoes.push_back(std::move(*echo));
    }

    auto selection = identity::select_identity_record(echoes, peer->account_id, now);
    if (!selection) return fail(selection.error().message());
    // The freshest copy is the last one built.
    if (selection->record != copies.back())
        return fail("identity selection did not choose the freshest valid record");
    // The freshest copy is at index copies.size() of echoes because the junk takes index 0; with
    // three copies that is index 3.
    if (selection->index != copies.size()) return fail("identity selection source index mismatch");
    // Exactly the junk and the expired copy must be ignored. The older valid copy is passed over
    // but does not count as ignored.
    if (selection->ignored.size() != 2)
        return fail("identity selection did not ignore garbage plus expired record");
    if (selection->summary.device_ids != std::vector<std::string>{"alice-phone-1"})
        return fail("identity selection summary device ids mismatch");

    err_line("CHAT_V3_IDENTITY_SELECTION_LABEL=" + label);
    err_line("CHAT_V3_IDENTITY_SELECTION_TOPIC=" + topic);
    err_line("CHAT_V3_IDENTITY_SELECTION_XID=" + hex_prefixed(selection->summary.xid));
    err_line("CHAT_V3_IDENTITY_SELECTION_IGNORED=" + std::to_string(selection->ignored.size()));
    return out_line("CHAT_V3_IDENTITY_SELECTION_E2E_RESULT=ok");
}

}  // namespace quillon
