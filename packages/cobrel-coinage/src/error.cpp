/*
 * Turns the crate's error values into text: a CoinageError renders as a user-facing sentence or as
 * a variant-style debug string. A dispatch cause can also be tested for a given pallet's module
 * error. Both renderers switch on the kind, filling in the stored numbers or the quoted text as
 * each kind needs.
 */
#include "velmora_coinage/error.hpp"

#include "velmora_text/quote.hpp"

namespace velmora_coinage {

// Matches exactly six leading bytes: the tag byte 0x03, the pallet index, the error index and
// three zero bytes. Shorter causes never match, and bytes after the sixth are ignored.
bool DispatchCause::is_module_error(std::uint8_t pallet, std::uint8_t error) const {
    return bytes.size() >= 6 && bytes[0] == 0x03 && bytes[1] == pallet && bytes[2] == error &&
           bytes[3] == 0 && bytes[4] == 0 && bytes[5] == 0;
}

// Delegates to the text library's quoting so message and detail strings appear quoted in debug
// output.
std::string debug_quoted(std::string_view text) {
    return velmora_text::quote(text);
}

std::string CoinageError::message() const {
    using std::to_string;
    switch (kind_) {
        case Kind::Message:
            // Free-form messages return the stored text unchanged, while DispatchFailed and
            // ChainQueryFailed add a prefix to it.
            return text_;
        case Kind::InvalidEntropyLength:
            return "invalid entropy length: expected 16/20/24/28/32 bytes, got " + to_string(a_);
        case Kind::InvalidAccountLength:
            return "invalid account ID length: expected 32 bytes, got " + to_string(a_);
        case Kind::InvalidVoucherPath:
            return "invalid voucher derivation path: " + text_;
        case Kind::Locked:
            return "wallet is locked";
        case Kind::ZeroAmount:
            return "payment amount must be greater than zero";
        case Kind::EmptyWallet:
            return "no coins or vouchers available";
        case Kind::InsufficientFunds:
            return "insufficient funds to cover the requested amount";
        case Kind::NoReadyVouchers:
            return "vouchers exist but none are ready for withdrawal";
        case Kind::MemberKeyAlreadyExists:
            return "member key already exists on-chain for derivation index " + to_string(a_);
        case Kind::NoFreeUnloadToken:
            return "no free unload token available: all slots consumed for the current period";
        case Kind::VoucherReadinessInsufficient:
            // The first number is the count needed and the second the count ready, so 3 and 1 read
            // "need 3 ready vouchers, have 1".
            return "voucher readiness insufficient: need " + to_string(a_) +
                   " ready vouchers, have " + to_string(b_);
        case Kind::DerivationIndexConsumed:
            return "derivation index " + to_string(a_) + " already consumed on-chain";
        case Kind::DispatchFailed:
            return "dispatch failed: " + text_;
        case Kind::ChainQueryFailed:
            return "chain query failed: " + text_;
    }
    // Reached only for a kind value outside the listed enumerators; the raw text is the fallback.
    return text_;
}

std::string CoinageError::debug() const {
    using std::to_string;
    switch (kind_) {
        case Kind::Message:
            return "Message(" + debug_quoted(text_) + ")";
        case Kind::InvalidEntropyLength:
            return "InvalidEntropyLength(" + to_string(a_) + ")";
        case Kind::InvalidAccountLength:
            return "InvalidAccountLength(" + to_string(a_) + ")";
        case Kind::InvalidVoucherPath:
            return "InvalidVoucherPath(" + debug_quoted(text_) + ")";
        case Kind::Locked:
            return "Locked";
        case Kind::ZeroAmount:
            return "ZeroAmount";
        case Kind::EmptyWallet:
            return "EmptyWallet";
        case Kind::InsufficientFunds:
            return "InsufficientFunds";
        case Kind::NoReadyVouchers:
            return "NoReadyVouchers";
        case Kind::MemberKeyAlreadyExists:
            return "MemberKeyAlreadyExists { index: " + to_string(a_) + " }";
        case Kind::NoFreeUnloadToken:
            return "NoFreeUnloadToken";
        case Kind::VoucherReadinessInsufficient:
            return "VoucherReadinessInsufficient { needed: " + to_string(a_) +
                   ", ready: " + to_string(b_) + " }";
        case Kind::DerivationIndexConsumed:
            return "DerivationIndexConsumed { index: " + to_string(a_) + " }";
        case Kind::DispatchFailed:
            return "DispatchFailed { detail: " + debug_quoted(text_) + " }";
        case Kind::ChainQueryFailed:
            return "ChainQueryFailed { detail: " + debug_quoted(text_) + " }";
    }
    // The debug form falls back to an empty string in the same case.
    return {};
}

}  // namespace velmora_coinage
