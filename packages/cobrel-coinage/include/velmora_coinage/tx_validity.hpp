#pragma once
// The runtime's answer to TaggedTransactionQueue_validate_transaction.
//
// Thread: pure functions; any thread. Secrets: none.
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

// Decodes the SCALE result; bytes after it are ignored. Tag lists are bounded by the bytes
// present, never by the count the input claims.
// Returns: the valid transaction or the validity error. Errors: "unexpected first byte decoding
// Result", the field that failed ("Could not decode `ValidTransaction::priority`"), "Could not
// decode `InvalidTransaction`, variant doesn't exist" (and the same for the other enums).
std::expected<TransactionValidity, std::string> decode_transaction_validity(
    std::span<const std::uint8_t> bytes);

// Returns: "Invalid(Payment)", "Invalid(Custom(59))", "Unknown(CannotLookup)"; an index past the
// variant table (never one the decoder made) reads "Invalid(variant 13)". Never throws but
// std::bad_alloc.
std::string validity_error_text(const TransactionValidityError& error);

// Returns: "runtime validation failed: {}" with the text above.
velmora_substrate::GeneralError describe_validity_error(const TransactionValidityError& error);

}  // namespace velmora_coinage
