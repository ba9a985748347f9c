// Statement proofs: both signature kinds checked, and a signer only where its signature verified.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "signer_cases.hpp"
#include "statement_store_support.hpp"
#include "velmora_chain/statement_store/proof.hpp"

namespace {

namespace enc = velmora_encoding::statement_store;

TEST(StatementProof, SignaturesOfBothKindsAreChecked) {
    auto topic = enc::string_to_topic("p");
    auto kp = ss_test::keypair(5);
    for (bool priority : {false, true}) {
        auto good = ss_test::signed_statement(kp, topic, "x", priority);
        EXPECT_TRUE(velmora_chain::statement_store::verify_statement_proof(good, priority));
        auto bad = good;
        bad.back() ^= 1;
        EXPECT_FALSE(velmora_chain::statement_store::verify_statement_proof(bad, priority));
    }
    EXPECT_TRUE(velmora_chain::statement_store::verify_statement_proof(
        ss_test::ed25519_statement(1, topic, "e"), false));
    EXPECT_FALSE(velmora_chain::statement_store::verify_statement_proof(
        ss_test::ed25519_statement(1, topic, "e", true), false));
    // Without a proof there is nothing to check.
    std::vector<std::uint8_t> unsigned_statement = {0x04, 0x02, 1, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(velmora_chain::statement_store::verify_statement_proof(unsigned_statement, false),
              velmora_chain::statement_store::ProofCheck::Unsigned);
}

// Each proof kind and pair, through the decoder and the verified reading: a signer only where
// its signature verified; a forgery is an error.
TEST(StatementProof, SignerOnlyWhenItsSignatureVerified) {
    for (bool priority : {false, true}) {
        for (const auto& c : signer_cases::all(enc::string_to_topic("who"), priority)) {
            auto decoded = enc::decode_statement_with_dialect(c.statement, priority);
            ASSERT_TRUE(decoded) << c.name << ": " << decoded.error();
            auto verified =
                velmora_chain::statement_store::decode_verified_statement(c.statement, priority);
            ASSERT_EQ(verified.has_value(), c.delivered) << c.name;
            if (!c.delivered) continue;
            EXPECT_EQ(decoded->signer, c.signer) << c.name;
            EXPECT_EQ(verified->signer, c.signer) << c.name;
            EXPECT_EQ(verified->signature.has_value(), c.signer.has_value()) << c.name;
            EXPECT_EQ(std::string(verified->data.begin(), verified->data.end()), c.name);
        }
    }
}

}  // namespace
