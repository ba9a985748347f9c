// One unload in the full ring domain, end to end against the stand-in node, whose alias proofs
// the independent ring-proof verifier of tests/reference (@noble/curves) then checks. Slow: a
// full-domain proof takes seconds.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "velmora_coinage/payments.hpp"
#include "velmora_test/env.hpp"
#include "velmora_test/hex.hpp"
#include "velmora_test/oracle.hpp"
#include "velmora_test/standin.hpp"

namespace {

using namespace velmora_coinage;
using json = nlohmann::json;
using velmora_test::hex;

TEST(CoinageFullDomain, UnloadProofsVerifyIndependently) {
    velmora_test::ScopedEnv domain("COBREL_RING_DOMAIN", "full");
    velmora_test::StandIn node("coinage-chain/node.mjs",
                               {"--pallet", "on", "--ring-domain", "full"});
    const auto vault =
        CoinageVault::from_mnemonic(
            "legal winner thank year wave sausage worth useful legal winner thank yellow")
            .value();
    const auto other = CoinageVault::from_mnemonic(
                           "bottom drive obey lake curtain smoke basket hold race lonely fit walk")
                           .value();
    for (std::uint32_t i = 0; i < 2; ++i)
        node.command("member 1 0x" + hex(*other.voucher_member_key(i)));
    ASSERT_EQ(onboard_public_funds(node.url(), vault, 2, 0)->loaded.size(), 1u);
    const auto vouchers = query_vouchers(node.url(), vault, {{0, 0, 1}}, 1000).value();
    // Selecting 2 from these vouchers must give UnloadIntoCoins; std::get throws if another choice
    // comes back.
    const auto selection = select_coins({}, vouchers, 2).value();
    const auto& unload = std::get<UnloadIntoCoins>(selection);
    // Coin indices for the unload start at 0.
    NextIndexSource next(0);
    auto done = execute_unload_into_coins(node.url(), {}, unload.per_group_allocations, {},
                                          vouchers, *other.public_account_id(), next, vault);
    ASSERT_TRUE(done) << done.error().message();

    const std::string line = node.command("decoded");
    ASSERT_TRUE(line.starts_with("decoded ")) << line;
    // The reply is "decoded " followed by JSON; substr(8) drops that 8-character prefix.
    const json decoded = json::parse(line.substr(8));
    const auto& proofs =
        decoded["extensions"]["asCoinage"]["asUnloadTokenLitePeople"]["aliasProofs"];
    ASSERT_EQ(proofs.size(), 1u);
    // Strips 0x; a proof of kAliasProofSize bytes is twice that many hex digits.
    std::string proof = proofs[0].get<std::string>().substr(2);
    ASSERT_EQ(proof.size(), 2 * kAliasProofSize);

    auto chain = CoinageChainClient::connect(node.url()).value();
    json members = json::array();
    const auto ring = chain.query_recycler_members_view(1, 0).value();
    for (const auto& m : ring)
        members.push_back(hex(m));
    // The ring holds three members: the two added above and one more.
    ASSERT_EQ(members.size(), 3u);
    std::string tampered = proof;
    // Changes one hex digit: a '0' becomes '1' and anything else becomes '0', so the copy always
    // differs from the proof.
    tampered[100] = tampered[100] == '0' ? '1' : '0';
    const json input = {
        {"srs", (velmora_test::source_root() / "data/ring/powers-of-tau-bls12-381.bin").string()},
        {"cases",
         {{{"domain", "full"}, {"members", members}, {"proof", proof}},
          {{"domain", "full"}, {"members", members}, {"proof", tampered}}}}};
    // The reference verifier must accept the node's proof and reject the altered one, in the order
    // of the cases.
    EXPECT_EQ(velmora_test::oracle("ring_verify", input, velmora_test::ring_verify_timeout(input)),
              json::parse("[true, false]"));
}

}  // namespace
