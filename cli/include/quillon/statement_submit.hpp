#pragma once
// The command layer's own statement submission: one statement_submit per fresh WebSocket
// connection, endpoints in order, the node's raw reply returned for the caller to judge.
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
velmora_net::WsOptions command_ws_options();

// The first text the first answering endpoint sends back (error replies included).
Result<std::string> rpc_submit_raw(std::span<const std::uint8_t> statement);
// True when the reply means the node accepted the statement.
bool statement_submit_succeeded(std::string_view reply);
// rpc_submit_raw, failing unless the reply is an acceptance.
Result<> submit_encoded_statement(std::span<const std::uint8_t> statement);

// The sr25519 signature (context "substrate") of a payload by the key pair.
velmora_encoding::statement_store::SignFn signing_callback(const velmora_sr25519::Keypair& keypair);
// Signs `data` under the topic of `channel` (no channel field, priority 0, the configured
// dialect) and submits it through the kit's statement-store transport.
Result<> submit_raw_with_wallet_key(const velmora_sr25519::Keypair& keypair,
                                    std::string_view channel, std::span<const std::uint8_t> data);

// The sr25519 key pair that signs a material owner's statements: the mnemonic's root key pair
// when its public key is `account_id`, else its "wallet" derivation when that one is, else an
// error naming all three keys. (An attestation material passes its mnemonic and account id.)
Result<velmora_sr25519::Keypair> wallet_keypair_from_material(
    std::string_view mnemonic, const std::array<std::uint8_t, 32>& account_id);
Result<velmora_sr25519::Keypair> wallet_keypair_from_material(const AttestationMaterial& material);

}  // namespace quillon
