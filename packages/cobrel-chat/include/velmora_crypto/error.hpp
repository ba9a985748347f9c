#pragma once
// The one error of the chat package. Callers outside it use only its message text.
// velmora_crypto is the chat package's namespace (chat protocols, their ciphers and codecs); the
// wallet's key derivations live apart, in velmora_wallet::crypto.
// Thread: a plain value. Secrets: none held by the type itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace velmora_crypto {

class ChatError {
  public:
    // Declaration order is part of the type's contract. message() per kind:
    enum class Kind : std::uint8_t {
        InvalidSignature,       // "invalid signature"
        InvalidEnvelope,        // "invalid envelope: {text}"
        InvalidEncoding,        // "invalid dCBOR encoding: {text}" (every codec, not only dCBOR)
        EncryptionFailed,       // "encryption failed: {text}"
        DecryptionFailed,       // "decryption failed: {text}"
        KeyDerivationFailed,    // "key derivation failed: {text}"
        UnknownEpoch,           // "unknown epoch: {first}"
        ChainValidationFailed,  // "chain validation failed: {text}"
        EpochForkDetected,      // "epoch fork detected: old_epoch={first}, competing notices …"
        X3dhFailed,             // "x3dh key agreement failed: {text}"
        EnvelopeTooLarge,       // "envelope too large: {first} bytes exceeds soft max {second}"
        CausalParentUnresolvable,  // "causal parent unresolvable: sender={text}, seq={first}"
    };

    static ChatError invalid_signature() { return ChatError(Kind::InvalidSignature); }
    static ChatError invalid_envelope(std::string text) {
        return ChatError(Kind::InvalidEnvelope, std::move(text));
    }
    static ChatError invalid_encoding(std::string text) {
        return ChatError(Kind::InvalidEncoding, std::move(text));
    }
    static ChatError encryption_failed(std::string text) {
        return ChatError(Kind::EncryptionFailed, std::move(text));
    }
    static ChatError decryption_failed(std::string text) {
        return ChatError(Kind::DecryptionFailed, std::move(text));
    }
    static ChatError key_derivation_failed(std::string text) {
        return ChatError(Kind::KeyDerivationFailed, std::move(text));
    }
    static ChatError unknown_epoch(std::uint64_t epoch) {
        return ChatError(Kind::UnknownEpoch, {}, epoch);
    }
    static ChatError chain_validation_failed(std::string text) {
        return ChatError(Kind::ChainValidationFailed, std::move(text));
    }
    static ChatError epoch_fork_detected(std::uint64_t old_epoch) {
        return ChatError(Kind::EpochForkDetected, {}, old_epoch);
    }
    static ChatError x3dh_failed(std::string text) {
        return ChatError(Kind::X3dhFailed, std::move(text));
    }
    static ChatError envelope_too_large(std::size_t size, std::size_t max) {
        return ChatError(Kind::EnvelopeTooLarge, {}, size, max);
    }
    static ChatError causal_parent_unresolvable(std::string sender, std::uint64_t seq) {
        return ChatError(Kind::CausalParentUnresolvable, std::move(sender), seq);
    }

    Kind kind() const { return kind_; }
    // The payload text (empty for the variants without one).
    const std::string& text() const { return text_; }
    // The numeric payload: the epoch, the size, or the seq; `second()` is the maximum size.
    std::uint64_t first() const { return first_; }
    std::uint64_t second() const { return second_; }

    // Returns: the template of the variant with its payload filled in; nothing before or after.
    std::string message() const;

    bool operator==(const ChatError&) const = default;

  private:
    explicit ChatError(Kind kind, std::string text = {}, std::uint64_t first = 0,
                       std::uint64_t second = 0)
        : kind_(kind), text_(std::move(text)), first_(first), second_(second) {}

    Kind kind_;
    std::string text_;
    std::uint64_t first_;
    std::uint64_t second_;
};

}  // namespace velmora_crypto
