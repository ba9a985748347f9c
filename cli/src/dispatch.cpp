#include "quillon/dispatch.hpp"

#include <array>
#include <exception>
#include <vector>

#include "quillon/commands.hpp"
#include "quillon/output.hpp"
#include "velmora_text/utf8.hpp"

namespace quillon {
namespace {

// One entry per command, in usage-line order. A built command names its handler here; the
// comment lines keep each entry's edit apart from its neighbours'.
constexpr std::array<Command, 22> kCommands{{
    // Attestation material.
    {"material", &cmd_material},
    //
    {"backend-payload", &cmd_backend_payload},
    //
    {"payload-body", &cmd_payload_body},
    //
    {"payload-field", &cmd_payload_field},
    // Usernames and registration.
    {"alice-attest", &cmd_alice_attest},
    //
    {"claim-username", &cmd_claim_username},
    //
    {"resolve-username", &cmd_resolve_username},
    //
    {"resolve-identity", &cmd_resolve_identity},
    //
    {"wait-resolve", &cmd_wait_resolve},
    // Statement commands.
    {"submit", &cmd_submit},
    //
    {"provision-wallet-statement-allowance", &cmd_provision_wallet_statement_allowance},
    //
    {"submit-wallet", &cmd_submit_wallet},
    //
    {"submit-wallet-v2", &cmd_submit_wallet_v2},
    //
    {"submit-wallet-v2-ffi", &cmd_submit_wallet_v2_ffi},
    // Scenarios.
    {"chat-request-fixture", &cmd_chat_request_fixture},
    //
    {"chat-e2e", &cmd_chat_e2e},
    //
    {"chat-e2e-v2", &cmd_chat_e2e_v2},
    //
    {"chat-e2e-v2-payment", cmd_chat_e2e_v2_payment},
    //
    {"chat-e2e-v3", &cmd_chat_e2e_v3},
    //
    {"chat-e2e-v3-identity-selection", &cmd_chat_e2e_v3_identity_selection},
    //
    {"chat-e2e-v3-broadcast", &cmd_chat_e2e_v3_broadcast},
    //
    {"chat-with-username-v2", &cmd_chat_with_username_v2},
}};

}  // namespace

std::span<const Command> command_table() {
    return kCommands;
}

const Command* find_command(std::string_view name) {
    for (const auto& command : kCommands) {
        if (command.name == name) return &command;
    }
    return nullptr;
}

std::string usage_message() {
    std::string out = "usage: marlden <";
    for (std::size_t i = 0; i < kCommands.size(); ++i) {
        if (i > 0) out += '|';
        out += kCommands[i].name;
    }
    out += '>';
    return out;
}

Result<> main(std::span<const std::string> argv) {
    if (argv.size() < 2) return fail(usage_message());
    const Command* command = find_command(argv[1]);
    if (command == nullptr) return fail(usage_message());
    auto args = argv.subspan(2);
    // Arguments are text; one that is not UTF-8 ends the command before it reads anything.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (!velmora_text::is_valid_utf8(args[i])) {
            return fail("argument " + std::to_string(i + 1) + " of " + std::string(command->name) +
                        " is not valid UTF-8");
        }
    }
    if (command->handler == nullptr) return fail("command not built yet: " + argv[1]);
    return command->handler(args);
}

int run(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    Result<> outcome;
    try {
        outcome = quillon::main(args);
    } catch (const std::exception& e) {
        // Handlers report failures as values; anything thrown still ends as an error block.
        outcome = fail(std::string("internal error: ") + e.what());
    }
    if (outcome) return 0;
    print_stderr(render_error(outcome.error()));
    return 1;
}

}  // namespace quillon
