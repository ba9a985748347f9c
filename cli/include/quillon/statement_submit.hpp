#pragma once
// The command layer's own statement submission: one statement_submit per fresh WebSocket
// connection, endpoints in order, the node's raw reply returned for the caller to judge.
// Thread: blocking calls on the calling thread; no shared state of their own (the endpoint and
// dialect settings are read from the environment at each call).
// Secrets: key pairs are borrowed for signing, never copied; a returned key pair keeps its
// secret in its own wiping buffer.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "quillon/error.hpp"
#include "quillon/material.hpp"
#include "velmora_encoding/statement_store.hpp"
#include "velmora_net/net.hpp"
#include "velmora_sr25519/sr25519.hpp"

namespace quillon {

// Settings of every WebSocket connection the command layer opens: 16 MiB message and frame
// limits, 128 KiB buffers, at most 3 redirects, 10 s to connect and for the handshakes, 10 s
// per write and (for submissions) 10 s per read.
// Returns: the kit's statement-store options with those buffers and redirects, every resolved
// address tried in turn.
velmora_net::WsOptions command_ws_options();

// Sends statement_submit with the statement as hex to each configured endpoint (the
// environment's list; the process-wide endpoint override is not consulted) in order.
// Returns: the first text the first answering endpoint sends back (error replies included; a
// binary reply holding UTF-8 text counts).
// Errors: "all statement-store endpoints failed: {endpoint}: {why}" for the last endpoint tried,
// why being "connect {endpoint}", "send statement_submit", "websocket closed before response:
// {close frame}", the size or UTF-8 message, or "read statement_submit response" (a read
// time-out among them).
Result<std::string> rpc_submit_raw(std::span<const std::uint8_t> statement);
// Returns: true when the reply is a JSON object without an error member whose result is an
// acceptance (see transport::submit_verdict); false for anything else, unparsable text included.
bool statement_submit_succeeded(std::string_view reply);
// rpc_submit_raw, failing unless the reply is an acceptance.
// Errors: those of rpc_submit_raw; "statement_submit did not succeed: {excerpt of the reply}".
Result<> submit_encoded_statement(std::span<const std::uint8_t> statement);

// Returns: a callback giving the sr25519 signature (context "substrate") of a payload by the key
// pair. It borrows `keypair`, which must outlive it.
velmora_encoding::statement_store::SignFn signing_callback(const velmora_sr25519::Keypair& keypair);
// Signs `data` under the topic of `channel` (no channel field, priority 0, the configured
// dialect) and submits it through the kit's statement-store transport (the override honoured).
// Errors: the encoder's text; the transport's message text (transport::rpc_submit: a refusal
// "statement rejected: {reason}", "unexpected statement_submit result: {}", or every endpoint
// failed).
Result<> submit_raw_with_wallet_key(const velmora_sr25519::Keypair& keypair,
                                    std::string_view channel, std::span<const std::uint8_t> data);

// The sr25519 key pair that signs a material owner's statements: the mnemonic's root key pair
// when its public key is `account_id`, else its "wallet" derivation when that one is, else an
// error naming all three keys. (An attestation material passes its mnemonic and account id.)
// Errors: those of velmora_bip39::Mnemonic::parse; "derived signer pubkey mismatch: root=0x{}
// wallet=0x{} material=0x{}" (public keys only).
// Secrets: the mnemonic is borrowed; the parsed mnemonic and the key pair not returned are wiped
// on release.
Result<velmora_sr25519::Keypair> wallet_keypair_from_material(
    std::string_view mnemonic, const std::array<std::uint8_t, 32>& account_id);
Result<velmora_sr25519::Keypair> wallet_keypair_from_material(const AttestationMaterial& material);

}  // namespace quillon
