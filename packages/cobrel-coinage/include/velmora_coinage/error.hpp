#pragma once
// The coinage client's one error type: fifteen kinds with fixed display texts. No secret ever
// goes into one (phrases, keys and entropy stay in their wiping buffers).
//
// Thread: plain values; any thread. Secrets: none.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "velmora_substrate/error.hpp"
#include "velmora_vrf/vrf_provider.hpp"

namespace velmora_coinage {

// Why the chain refused a transaction it had included: the failure event's bytes, the encoded
// DispatchError first. Kept as bytes so callers decide on the refusal, never on a message text.
struct DispatchCause {
    std::vector<std::uint8_t> bytes;
    // Returns: whether it is DispatchError::Module (variant 3) of pallet `pallet` with error
    // `error` (the error's index, then three zero bytes); false for shorter or other bytes.
    bool is_module_error(std::uint8_t pallet, std::uint8_t error) const;
    friend bool operator==(const DispatchCause&, const DispatchCause&) = default;
};

// A failed submission: the text of a general error, and the dispatch cause when the chain
// included the transaction and its dispatch failed.
class SubmitError : public velmora_substrate::GeneralError {
  public:
    explicit SubmitError(velmora_substrate::GeneralError error,
                         std::optional<DispatchCause> cause = std::nullopt)
        : GeneralError(std::move(error)), cause_(std::move(cause)) {}
    const std::optional<DispatchCause>& dispatch_cause() const { return cause_; }

  private:
    std::optional<DispatchCause> cause_;
};

class CoinageError {
  public:
    enum class Kind {
        Message,
        InvalidEntropyLength,
        InvalidAccountLength,
        InvalidVoucherPath,
        Locked,
        ZeroAmount,
        EmptyWallet,
        InsufficientFunds,
        NoReadyVouchers,
        MemberKeyAlreadyExists,
        NoFreeUnloadToken,
        VoucherReadinessInsufficient,
        DerivationIndexConsumed,
        DispatchFailed,
        ChainQueryFailed,
    };

    static CoinageError message(std::string text) { return {Kind::Message, std::move(text)}; }
    static CoinageError invalid_entropy_length(std::size_t n) {
        return {Kind::InvalidEntropyLength, {}, n};
    }
    static CoinageError invalid_account_length(std::size_t n) {
        return {Kind::InvalidAccountLength, {}, n};
    }
    static CoinageError invalid_voucher_path(std::string path) {
        return {Kind::InvalidVoucherPath, std::move(path)};
    }
    static CoinageError locked() { return {Kind::Locked}; }
    static CoinageError zero_amount() { return {Kind::ZeroAmount}; }
    static CoinageError empty_wallet() { return {Kind::EmptyWallet}; }
    static CoinageError insufficient_funds() { return {Kind::InsufficientFunds}; }
    static CoinageError no_ready_vouchers() { return {Kind::NoReadyVouchers}; }
    static CoinageError member_key_already_exists(std::uint32_t index) {
        return {Kind::MemberKeyAlreadyExists, {}, index};
    }
    static CoinageError no_free_unload_token() { return {Kind::NoFreeUnloadToken}; }
    static CoinageError voucher_readiness_insufficient(std::uint32_t needed, std::uint32_t ready) {
        return {Kind::VoucherReadinessInsufficient, {}, needed, ready};
    }
    static CoinageError derivation_index_consumed(std::uint32_t index) {
        return {Kind::DerivationIndexConsumed, {}, index};
    }
    static CoinageError dispatch_failed(std::string detail) {
        return {Kind::DispatchFailed, std::move(detail)};
    }
    static CoinageError chain_query_failed(std::string detail) {
        return {Kind::ChainQueryFailed, std::move(detail)};
    }

    // Conversions, all to Message: a ring-VRF error's display text; a general error's text (a
    // context and its causes joined by ": ", which is how this kit spells "context: cause").
    static CoinageError from(const velmora_vrf::VrfError& e) { return message(e.message()); }
    static CoinageError from(const velmora_substrate::GeneralError& e) {
        return message(e.to_string());
    }
    // The same text, with the submission's dispatch cause kept.
    static CoinageError from(const SubmitError& e) {
        CoinageError out = message(e.to_string());
        out.cause_ = e.dispatch_cause();
        return out;
    }

    Kind kind() const { return kind_; }
    // The payload text (Message, InvalidVoucherPath, DispatchFailed, ChainQueryFailed).
    const std::string& text() const { return text_; }
    // The payload number: the length received (InvalidEntropyLength, InvalidAccountLength), the
    // derivation index (MemberKeyAlreadyExists, DerivationIndexConsumed), or the vouchers needed
    // (VoucherReadinessInsufficient); 0 for every other kind.
    std::uint64_t number() const { return a_; }
    // The vouchers ready (VoucherReadinessInsufficient); 0 for every other kind.
    std::uint64_t ready_vouchers() const { return b_; }
    // Set only for a Message converted from a failed submission whose dispatch the chain refused.
    const std::optional<DispatchCause>& dispatch_cause() const { return cause_; }

    // Returns: the display text of the table.
    std::string message() const;
    // Returns: the structural form: Locked, Message("…"), MemberKeyAlreadyExists { index: 3 }, …
    std::string debug() const;

    friend bool operator==(const CoinageError&, const CoinageError&) = default;

  private:
    CoinageError(Kind kind, std::string text = {}, std::uint64_t a = 0, std::uint64_t b = 0)
        : kind_(kind), text_(std::move(text)), a_(a), b_(b) {}
    Kind kind_;
    std::string text_;
    std::uint64_t a_ = 0;
    std::uint64_t b_ = 0;
    std::optional<DispatchCause> cause_;
};

// A general error's result (or a submission's) as a CoinageError one.
template <typename T, typename E>
requires std::is_base_of_v<velmora_substrate::GeneralError, E> std::expected<T, CoinageError> lift(
    std::expected<T, E> r) {
    if (!r) return std::unexpected(CoinageError::from(r.error()));
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*r);
    }
}

// Returns: the text quoted and escaped the conventional way ("a\"b\n").
std::string debug_quoted(std::string_view text);

}  // namespace velmora_coinage
