/*
 * Turns a ChatError into readable text: each kind gets a fixed prefix followed by its stored text
 * or numbers, and the kinds that carry counts print them in decimal.
 */
#include "velmora_crypto/error.hpp"

#include <string>

namespace velmora_crypto {

std::string ChatError::message() const {
    switch (kind_) {
        case Kind::InvalidSignature:
            return "invalid signature";
        case Kind::InvalidEnvelope:
            return "invalid envelope: " + text_;
        case Kind::InvalidEncoding:
            return "invalid dCBOR encoding: " + text_;
        case Kind::EncryptionFailed:
            return "encryption failed: " + text_;
        case Kind::DecryptionFailed:
            return "decryption failed: " + text_;
        case Kind::KeyDerivationFailed:
            return "key derivation failed: " + text_;
        case Kind::UnknownEpoch:
            // first_ holds the epoch number here; other kinds reuse first_ and second_ for their
            // own numbers.
            return "unknown epoch: " + std::to_string(first_);
        case Kind::ChainValidationFailed:
            return "chain validation failed: " + text_;
        case Kind::EpochForkDetected:
            return "epoch fork detected: old_epoch=" + std::to_string(first_) +
                   ", competing notices have different prev_epoch_hash";
        case Kind::X3dhFailed:
            return "x3dh key agreement failed: " + text_;
        case Kind::EnvelopeTooLarge:
            // With first_ 5000 and second_ 4096 this reads "envelope too large: 5000 bytes exceeds
            // soft max 4096".
            return "envelope too large: " + std::to_string(first_) + " bytes exceeds soft max " +
                   std::to_string(second_);
        case Kind::CausalParentUnresolvable:
            return "causal parent unresolvable: sender=" + text_ +
                   ", seq=" + std::to_string(first_);
    }
    // Reached only for a kind value the switch does not list, giving an empty string.
    return {};
}

}  // namespace velmora_crypto
