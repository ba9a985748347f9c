#pragma once
// The runtime's answer to TaggedTransactionQueue_validate_transaction.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "velmora_substrate/error.hpp"

namespace velmora_coinage {

struct ValidTransaction {
    std::uint64_t priority = 0;
    std::vector<std::vector<std::uint8_t>> requires_tags;
    std::vector<std::vector<std::uint8_t>> provides_tags;
    std::uint64_t longevity = 0;
    bool propagate = false;
};

// Invalid(InvalidTransaction) or Unknown(UnknownTransaction); `custom` for the Custom variants.
struct TransactionValidityError {
    bool unknown = false;
    std::uint8_t index = 0;
    std::optional<std::uint8_t> custom;
};

using TransactionValidity = std::variant<ValidTransaction, TransactionValidityError>;

// Decodes the SCALE result; bytes after it are ignored. The error names the field that failed,
// as "Could not decode `ValidTransaction::priority`".
std::expected<TransactionValidity, std::string> decode_transaction_validity(
    std::span<const std::uint8_t> bytes);

// "Invalid(Payment)", "Invalid(Custom(59))", "Unknown(CannotLookup)".
std::string validity_error_text(const TransactionValidityError& error);

// "runtime validation failed: {}" with the text above.
velmora_substrate::GeneralError describe_validity_error(const TransactionValidityError& error);

}  // namespace velmora_coinage
