#pragma once
// Amounts as power-of-two coin exponents, and the choice of how a payment is made from a
// wallet's coins and vouchers (whole coins, a split, or an unload of vouchers). Pure functions.
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "velmora_coinage/error.hpp"
#include "velmora_coinage/records.hpp"

namespace velmora_coinage {

// The set bits of 1..32767 cents, ascending.
std::expected<std::vector<std::int8_t>, CoinageError> decompose_cents(std::uint64_t amount);
// Copies of 14 for each whole 16384 cents, then decompose_cents of the rest. Amounts whose list
// would pass kMaxDecomposedCoins entries are refused before anything is allocated.
std::expected<std::vector<std::int8_t>, CoinageError> decompose_cents_multi(std::uint64_t amount);
inline constexpr std::uint64_t kMaxDecomposedCoins = 1u << 20;

std::expected<CoinSelectionResult, CoinageError> select_coins(std::span<const CoinInfo> coins,
                                                              std::span<const VoucherInfo> vouchers,
                                                              std::uint64_t target);

}  // namespace velmora_coinage
