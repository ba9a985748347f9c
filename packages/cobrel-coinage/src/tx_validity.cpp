/*
 * Decodes a node's SCALE-encoded transaction-validity result and turns validity errors into
 * readable text. decode_transaction_validity reads the Result tag, then either the
 * ValidTransaction fields in order or a two-level error variant. validity_error_text names error
 * variants through the same tables used for decoding, and describe_validity_error wraps that text
 * in a GeneralError.
 */
#include "velmora_coinage/tx_validity.hpp"

#include <array>
#include <span>

#include "velmora_scale/scale.hpp"

namespace velmora_coinage {

namespace {

// Names are in variant-index order. kInvalidCustom and kUnknownCustom must stay equal to the
// position of "Custom" in their tables (7 and 2), because only that variant reads an extra byte.
constexpr std::array<const char*, 13> kInvalid = {"Call",
                                                  "Payment",
                                                  "Future",
                                                  "Stale",
                                                  "BadProof",
                                                  "AncientBirthBlock",
                                                  "ExhaustsResources",
                                                  "Custom",
                                                  "BadMandatory",
                                                  "MandatoryValidation",
                                                  "BadSigner",
                                                  "IndeterminateImplicit",
                                                  "UnknownOrigin"};
constexpr std::array<const char*, 3> kUnknown = {"CannotLookup", "NoUnsignedValidator", "Custom"};
constexpr std::uint8_t kInvalidCustom = 7;
constexpr std::uint8_t kUnknownCustom = 2;

std::unexpected<std::string> cannot(const std::string& what) {
    return std::unexpected("Could not decode `" + what + "`");
}

// Reads a length-prefixed sequence of byte strings. Any short read fails with the field name given
// in what.
std::expected<std::vector<std::vector<std::uint8_t>>, std::string> read_tags(
    velmora_scale::Reader& r, const std::string& what) {
    auto count = r.sequence_length();
    if (!count) return cannot(what);
    std::vector<std::vector<std::uint8_t>> tags;
    tags.reserve(*count);
    for (std::size_t i = 0; i < *count; ++i) {
        auto tag = r.byte_string();
        if (!tag) return cannot(what);
        tags.emplace_back(tag->begin(), tag->end());
    }
    return tags;
}

}  // namespace

std::expected<TransactionValidity, std::string> decode_transaction_validity(
    std::span<const std::uint8_t> bytes) {
    velmora_scale::Reader r(bytes);
    auto tag = r.u8();
    // Only tag 0 (valid) and tag 1 (error) exist; any other byte, or empty input, fails.
    if (!tag || *tag > 1) return std::unexpected("unexpected first byte decoding Result");
    if (*tag == 0) {
        ValidTransaction v;
        // Fields are read in the fixed order priority, requires, provides, longevity, propagate,
        // and propagate must be 0 or 1.
        auto priority = r.u64();
        if (!priority) return cannot("ValidTransaction::priority");
        v.priority = *priority;
        auto requires_tags = read_tags(r, "ValidTransaction::requires");
        if (!requires_tags) return std::unexpected(requires_tags.error());
        v.requires_tags = std::move(*requires_tags);
        auto provides_tags = read_tags(r, "ValidTransaction::provides");
        if (!provides_tags) return std::unexpected(provides_tags.error());
        v.provides_tags = std::move(*provides_tags);
        auto longevity = r.u64();
        if (!longevity) return cannot("ValidTransaction::longevity");
        v.longevity = *longevity;
        auto propagate = r.u8();
        if (!propagate || *propagate > 1) return cannot("ValidTransaction::propagate");
        v.propagate = *propagate == 1;
        return v;
    }
    auto outer = r.u8();
    if (!outer || *outer > 1)
        return std::unexpected(
            std::string("Could not decode `TransactionValidityError`, variant doesn't exist"));
    TransactionValidityError e;
    // Outer 0 selects InvalidTransaction and 1 selects UnknownTransaction. The inner index is then
    // checked against the chosen table's size.
    e.unknown = *outer == 1;
    const char* inner_name = e.unknown ? "UnknownTransaction" : "InvalidTransaction";
    const std::size_t variants = e.unknown ? kUnknown.size() : kInvalid.size();
    auto index = r.u8();
    if (!index || *index >= variants)
        return std::unexpected(std::string("Could not decode `") + inner_name +
                               "`, variant doesn't exist");
    e.index = *index;
    // Only the Custom variant carries a payload byte; for every other variant custom stays unset.
    if (e.index == (e.unknown ? kUnknownCustom : kInvalidCustom)) {
        auto custom = r.u8();
        if (!custom) return cannot(std::string(inner_name) + "::Custom.0");
        e.custom = *custom;
    }
    return e;
}

std::string validity_error_text(const TransactionValidityError& error) {
    // Appended piece by piece: GCC 12 misreads chained concatenation here (-Wrestrict).
    std::string out = error.unknown ? "Unknown(" : "Invalid(";
    // The decoder never makes an index past the table, but a hand-built error must not throw
    // here: it names the variant by number instead.
    const std::span<const char* const> names(error.unknown
                                                 ? std::span<const char* const>(kUnknown)
                                                 : std::span<const char* const>(kInvalid));
    // For example, unknown false with index 7 and custom 59 gives "Invalid(Custom(59))", while
    // index 20 gives "Invalid(variant 20)".
    if (error.index < names.size()) {
        out.append(names[error.index]);
    } else {
        out.append("variant ");
        out.append(std::to_string(error.index));
    }
    if (error.custom) {
        out.push_back('(');
        out.append(std::to_string(*error.custom));
        out.push_back(')');
    }
    out.push_back(')');
    return out;
}

velmora_substrate::GeneralError describe_validity_error(const TransactionValidityError& error) {
    return velmora_substrate::GeneralError("runtime validation failed: " +
                                           validity_error_text(error));
}

}  // namespace velmora_coinage
