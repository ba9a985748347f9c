// The runtime's validity verdicts read back as the texts callers show, and no verdict (decoded
// from hostile bytes or built by hand) can make the text throw.
#include <gtest/gtest.h>

#include <cstdint>
#include <variant>
#include <vector>

#include "velmora_coinage/tx_validity.hpp"

namespace {

using namespace velmora_coinage;

TEST(TxValidity, ErrorTexts) {
    struct Case {
        std::vector<std::uint8_t> bytes;  // the encoded Result, or empty for `error` as built
        TransactionValidityError error;
        const char* text;
    };
    const Case cases[] = {
        {{1, 0, 1}, {}, "Invalid(Payment)"},
        {{1, 0, 7, 59}, {}, "Invalid(Custom(59))"},
        {{1, 0, 12}, {}, "Invalid(UnknownOrigin)"},
        {{1, 1, 0}, {}, "Unknown(CannotLookup)"},
        {{1, 1, 2, 5}, {}, "Unknown(Custom(5))"},
        // Past either table: a number, not an exception.
        {{}, {false, 13, std::nullopt}, "Invalid(variant 13)"},
        {{}, {true, 3, std::nullopt}, "Unknown(variant 3)"},
        {{}, {true, 255, 9}, "Unknown(variant 255(9))"},
    };
    for (const auto& c : cases) {
        TransactionValidityError error = c.error;
        if (!c.bytes.empty()) {
            auto decoded = decode_transaction_validity(c.bytes);
            ASSERT_TRUE(decoded.has_value()) << c.text;
            ASSERT_TRUE(std::holds_alternative<TransactionValidityError>(*decoded)) << c.text;
            error = std::get<TransactionValidityError>(*decoded);
        }
        EXPECT_EQ(validity_error_text(error), c.text);
    }
}

TEST(TxValidity, DecoderRefusesIndicesPastTheTables) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        const char* error;
    };
    const Case cases[] = {
        {{1, 0, 13}, "Could not decode `InvalidTransaction`, variant doesn't exist"},
        {{1, 1, 3}, "Could not decode `UnknownTransaction`, variant doesn't exist"},
        {{1, 2}, "Could not decode `TransactionValidityError`, variant doesn't exist"},
        {{1, 0, 7}, "Could not decode `InvalidTransaction::Custom.0`"},
    };
    for (const auto& c : cases) {
        auto decoded = decode_transaction_validity(c.bytes);
        ASSERT_FALSE(decoded.has_value()) << c.error;
        EXPECT_EQ(decoded.error(), c.error);
    }
}

}  // namespace
