#pragma once
// Amounts as power-of-two coin exponents, and the choice of how a payment is made from a
// wallet's coins and vouchers (whole coins, a split, or an unload of vouchers).
//
// Thread: pure functions; any thread. Secrets: none (amounts and indices only).
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "velmora_coinage/error.hpp"
#include "velmora_coinage/records.hpp"

namespace velmora_coinage {

// Returns: the exponents of the set bits of 1..32767 cents, ascending.
// Errors: Message "amount must be greater than zero", "amount {} exceeds max representable coin
// value" (32768 and above).
std::expected<std::vector<std::int8_t>, CoinageError> decompose_cents(std::uint64_t amount);
// Copies of 14 for each whole 16384 cents, then decompose_cents of the rest. Amounts whose list
// would pass kMaxDecomposedCoins entries are refused before anything is allocated.
// Returns: the exponents, 14s first, then the rest ascending.
// Errors: Message "amount must be greater than zero", "amount {} needs {} coins of the largest
// value, more than {}".
std::expected<std::vector<std::int8_t>, CoinageError> decompose_cents_multi(std::uint64_t amount);
inline constexpr std::uint64_t kMaxDecomposedCoins = 1u << 20;

// Chooses, in this order: whole coins that add up to `target` exactly (largest and then oldest
// first); one coin (the smallest above the target, else the sorted walk) split into payee and
// change; else coins below the target and Ready or Degraded vouchers for the rest, grouped by
// (exponent, ring index). Only coins with a derivation index are selectable.
// Returns: the selection, as indices into `coins` and `vouchers`.
// Errors: ZeroAmount; EmptyWallet (no selectable coin and no voucher at all); NoReadyVouchers
// (coins and vouchers together would cover it, but no voucher is ready); InsufficientFunds.
std::expected<CoinSelectionResult, CoinageError> select_coins(std::span<const CoinInfo> coins,
                                                              std::span<const VoucherInfo> vouchers,
                                                              std::uint64_t target);

}  // namespace velmora_coinage
