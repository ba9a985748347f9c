/*
 * Turns a WalletError into its display text, filling the kind's template from the text or the two
 * numbers the factory functions stored.
 */
#include "velmora_wallet/error.hpp"

namespace velmora_wallet {

std::string WalletError::message() const {
    switch (kind_) {
        case Kind::Locked:
            return "wallet is locked";
        case Kind::PayloadTooLarge:
            // payload_too_large(70000, 65536) reads "payload too large: 70000 bytes (max 65536)".
            return "payload too large: " + std::to_string(length_) + " bytes (max " +
                   std::to_string(max_) + ")";
        case Kind::AppIdTooLong:
            return "app_id too long: " + std::to_string(length_) + " bytes (max " +
                   std::to_string(max_) + ")";
        case Kind::InvalidMnemonic:
            return "invalid mnemonic: " + text_;
        case Kind::MnemonicGeneration:
            return "mnemonic generation failed: " + text_;
        case Kind::Keystore:
            return "keystore error: " + text_;
        case Kind::EthSigning:
            return "ETH signing failed: " + text_;
        case Kind::BtcSigning:
            return "BTC signing failed: " + text_;
        case Kind::SubstrateEcdsaSigning:
            return "Substrate ECDSA signing failed: " + text_;
        case Kind::P256Derivation:
            return "P-256 derivation failed: " + text_;
    }
    // Reached only by a kind_ value outside the listed enumerators, and then the text is empty.
    return {};
}

}  // namespace velmora_wallet
