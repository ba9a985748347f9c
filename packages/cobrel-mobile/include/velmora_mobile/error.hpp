#pragma once
// The facade's single error: a kind and a message text; the display form is the text alone. An
// error that came from the wallet keeps the wallet's own kind beside it, so a caller can tell a
// locked wallet from a bad mnemonic without reading the text.
// Thread: a plain value. Secrets: none held by the type itself.
#include <optional>
#include <string>
#include <utility>

#include "velmora_wallet/error.hpp"

namespace velmora_mobile {

class MobileError {
  public:
    enum class Kind { Wallet, Crypto, Chain };

    static MobileError wallet(std::string text) { return {Kind::Wallet, std::move(text)}; }
    static MobileError crypto(std::string text) { return {Kind::Crypto, std::move(text)}; }
    static MobileError chain(std::string text) { return {Kind::Chain, std::move(text)}; }
    // A wallet failure: its display text, and its kind.
    static MobileError from(const velmora_wallet::WalletError& error) {
        MobileError out = wallet(error.message());
        out.wallet_kind_ = error.kind();
        return out;
    }

    Kind kind() const { return kind_; }
    const std::string& message() const { return text_; }
    // The wallet's kind when the error came from a WalletError (see from()).
    std::optional<velmora_wallet::WalletError::Kind> wallet_kind() const { return wallet_kind_; }

    bool operator==(const MobileError&) const = default;

  private:
    MobileError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
    std::optional<velmora_wallet::WalletError::Kind> wallet_kind_;
};

}  // namespace velmora_mobile
