#pragma once
// The facade's single error: a kind and a message text; the display form is the text alone.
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
    // A wallet failure keeps only its display text.
    static MobileError from(const velmora_wallet::WalletError& error) {
        return wallet(error.message());
    }

    Kind kind() const { return kind_; }
    const std::string& message() const { return text_; }

    bool operator==(const MobileError&) const = default;

  private:
    MobileError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
};

}  // namespace velmora_mobile
