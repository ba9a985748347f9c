#pragma once
// The wallet's error: a kind and its payload; message() is the display text.
// Thread: a plain value. Secrets: none held by the type itself.
#include <cstddef>
#include <string>

namespace velmora_wallet {

class WalletError {
  public:
    // message() per kind; {text} is the payload text, {length}/{max} the two numbers.
    enum class Kind {
        Locked,                 // "wallet is locked"
        PayloadTooLarge,        // "payload too large: {length} bytes (max {max})"
        AppIdTooLong,           // "app_id too long: {length} bytes (max {max})"
        InvalidMnemonic,        // "invalid mnemonic: {text}"
        MnemonicGeneration,     // "mnemonic generation failed: {text}"
        Keystore,               // "keystore error: {text}"
        EthSigning,             // "ETH signing failed: {text}"
        BtcSigning,             // "BTC signing failed: {text}"
        SubstrateEcdsaSigning,  // "Substrate ECDSA signing failed: {text}"
        P256Derivation,         // "P-256 derivation failed: {text}"
    };

    static WalletError locked() { return WalletError(Kind::Locked, {}, 0, 0); }
    static WalletError payload_too_large(std::size_t length, std::size_t max) {
        return WalletError(Kind::PayloadTooLarge, {}, length, max);
    }
    static WalletError app_id_too_long(std::size_t length, std::size_t max) {
        return WalletError(Kind::AppIdTooLong, {}, length, max);
    }
    // The text-carrying kinds (InvalidMnemonic, MnemonicGeneration, Keystore, EthSigning,
    // BtcSigning, SubstrateEcdsaSigning, P256Derivation).
    static WalletError with_text(Kind kind, std::string text) {
        return WalletError(kind, std::move(text), 0, 0);
    }

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    std::size_t length() const { return length_; }
    std::size_t max() const { return max_; }
    // Returns: the display text of the kind's template.
    std::string message() const;

    bool operator==(const WalletError&) const = default;

  private:
    WalletError(Kind kind, std::string text, std::size_t length, std::size_t max)
        : kind_(kind), text_(std::move(text)), length_(length), max_(max) {}
    Kind kind_;
    std::string text_;
    std::size_t length_;
    std::size_t max_;
};

}  // namespace velmora_wallet
