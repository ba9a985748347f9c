#pragma once
// The handlers of the command table. A command is built by defining its handler in a cmd_*.cpp
// of its group and naming it in its entry of the table (dispatch.cpp).
// Every handler takes the arguments after the command name, writes only its own lines (see
// output.hpp) and returns. Errors: an Error the dispatcher renders with render_error before the
// process exits with 1; a submission that the chain refuses is a marker line and success, not an
// Error. Thread: called once, on the main thread. Secrets: a handler wipes what it read.
#include <span>
#include <string>

#include "quillon/error.hpp"

namespace quillon {

using Args = std::span<const std::string>;

// Attestation material.
Result<> cmd_material(Args args);
Result<> cmd_backend_payload(Args args);
Result<> cmd_payload_body(Args args);
Result<> cmd_payload_field(Args args);

// Usernames and registration.
Result<> cmd_alice_attest(Args args);
Result<> cmd_claim_username(Args args);
Result<> cmd_resolve_username(Args args);
Result<> cmd_resolve_identity(Args args);
Result<> cmd_wait_resolve(Args args);

// Statement commands.
Result<> cmd_submit(Args args);
Result<> cmd_provision_wallet_statement_allowance(Args args);
Result<> cmd_submit_wallet(Args args);
Result<> cmd_submit_wallet_v2(Args args);
Result<> cmd_submit_wallet_v2_ffi(Args args);

// Scenarios.
Result<> cmd_chat_request_fixture(Args args);
Result<> cmd_chat_e2e(Args args);
Result<> cmd_chat_e2e_v2(Args args);
Result<> cmd_chat_e2e_v2_payment(Args args);
Result<> cmd_chat_e2e_v3(Args args);
Result<> cmd_chat_e2e_v3_identity_selection(Args args);
Result<> cmd_chat_e2e_v3_broadcast(Args args);
Result<> cmd_chat_with_username_v2(Args args);

}  // namespace quillon
