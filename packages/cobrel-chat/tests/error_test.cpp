/*
 * Checks that each ChatError factory gives the expected Kind and a message made of a fixed prefix
 * followed by its argument text inserted as given. A table of cases is compared one by one, and a
 * few enum values are pinned to their numeric positions.
 */
#include "velmora_crypto/error.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace velmora_crypto {
namespace {

TEST(ChatError, EveryVariantFillsItsTemplateAndNothingElse) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        ChatError error;
        ChatError::Kind kind;
        std::string message;
    };
    // Several cases probe how detail text is inserted. A detail that repeats the prefix produces
    // it twice. The text "{}" passes through literally. uint64 max prints in full decimal. An
    // empty detail keeps the trailing ": ".
    const std::vector<Case> cases = {
        {ChatError::invalid_signature(), ChatError::Kind::InvalidSignature, "invalid signature"},
        {ChatError::invalid_envelope("room_id must be 32 bytes, got 31"),
         ChatError::Kind::InvalidEnvelope, "invalid envelope: room_id must be 32 bytes, got 31"},
        {ChatError::invalid_encoding("early end of CBOR data"), ChatError::Kind::InvalidEncoding,
         "invalid dCBOR encoding: early end of CBOR data"},
        {ChatError::encryption_failed("encryption failed: aead"), ChatError::Kind::EncryptionFailed,
         "encryption failed: encryption failed: aead"},
        {ChatError::decryption_failed("decryption failed: aead"), ChatError::Kind::DecryptionFailed,
         "decryption failed: decryption failed: aead"},
        {ChatError::key_derivation_failed("shared_secret must be 32 bytes, got 31"),
         ChatError::Kind::KeyDerivationFailed,
         "key derivation failed: shared_secret must be 32 bytes, got 31"},
        {ChatError::unknown_epoch(kMax), ChatError::Kind::UnknownEpoch,
         "unknown epoch: 18446744073709551615"},
        {ChatError::chain_validation_failed("x"), ChatError::Kind::ChainValidationFailed,
         "chain validation failed: x"},
        {ChatError::epoch_fork_detected(7), ChatError::Kind::EpochForkDetected,
         "epoch fork detected: old_epoch=7, competing notices have different prev_epoch_hash"},
        {ChatError::x3dh_failed("signed prekey signature verification failed"),
         ChatError::Kind::X3dhFailed,
         "x3dh key agreement failed: signed prekey signature verification failed"},
        {ChatError::envelope_too_large(16385, 16384), ChatError::Kind::EnvelopeTooLarge,
         "envelope too large: 16385 bytes exceeds soft max 16384"},
        {ChatError::envelope_too_large(1234567, 16384), ChatError::Kind::EnvelopeTooLarge,
         "envelope too large: 1234567 bytes exceeds soft max 16384"},
        {ChatError::causal_parent_unresolvable("alice {}", 0),
         ChatError::Kind::CausalParentUnresolvable,
         "causal parent unresolvable: sender=alice {}, seq=0"},
        {ChatError::invalid_envelope(""), ChatError::Kind::InvalidEnvelope, "invalid envelope: "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.kind(), c.kind) << c.message;
        EXPECT_EQ(c.error.message(), c.message);
    }
    // Declaration order.
    EXPECT_EQ(static_cast<int>(ChatError::Kind::InvalidSignature), 0);
    EXPECT_EQ(static_cast<int>(ChatError::Kind::EnvelopeTooLarge), 10);
    EXPECT_EQ(static_cast<int>(ChatError::Kind::CausalParentUnresolvable), 11);
}

}  // namespace
}  // namespace velmora_crypto
