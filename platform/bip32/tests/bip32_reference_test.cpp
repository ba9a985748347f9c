// Our BIP-32 private derivation against @scure/bip32.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "velmora_bip32/bip32.hpp"
#include "velmora_test/hex.hpp"
#include "velmora_test/oracle.hpp"

namespace {

using velmora_test::hex;
using velmora_test::unhex;

TEST(Bip32Reference, KeysChainCodesAndPublicKeysMatch) {
    std::vector<std::string> seeds = {
        // The seeds of the published BIP-32 test vectors 1 and 3.
        "000102030405060708090a0b0c0d0e0f",
        "4b381541583be4423346c643850da4b320e46a87ae3d2a4e6da11eba819cd4acba45d239319ac14f863b8d5ab5"
        "a0d0c64d2e8a1e7d1457df2e5a3c51c73235be",
    };
    // A fixed seed gives the same four random seeds (16, 32 and two of 64 bytes) every run, for
    // six seeds in all.
    std::mt19937 rng(32);
    for (std::size_t size : {16u, 32u, 64u, 64u}) {
        std::vector<std::uint8_t> seed(size);
        for (auto& b : seed)
            b = static_cast<std::uint8_t>(rng());
        seeds.push_back(hex(seed));
    }
    // The paths cover the master itself ("m"), a large normal index, and 2147483647', the largest
    // hardened step.
    const std::vector<std::string> paths = {
        "m",
        "m/0'",
        "m/0'/1",
        "m/0'/1/2'/2/1000000000",
        "m/44'/60'/0'/0/0",
        "m/84'/0'/0'/0/0",
        "m/0/2147483647'/1/2147483646'/2",
    };
    nlohmann::json in = nlohmann::json::array();
    for (const auto& s : seeds) {
        for (const auto& p : paths)
            in.push_back({{"seed", s}, {"path", p}});
    }
    auto out = velmora_test::oracle("bip32", in);
    // n walks the oracle's answers in the same nested order as the request, so answer n belongs to
    // seed s and path p.
    std::size_t n = 0;
    for (const auto& s : seeds) {
        auto master = velmora_bip32::ExtendedPrivateKey::from_seed(unhex(s));
        ASSERT_TRUE(master) << master.error();
        for (const auto& p : paths) {
            const auto& want = out[n++];
            // The oracle marks a failed derivation with an "error" field; any such answer stops
            // the test.
            ASSERT_FALSE(want.contains("error")) << want.dump();
            // Each path is derived from the master afresh, so a faulty step cannot carry over
            // between paths.
            auto key = master->derive_path(p);
            ASSERT_TRUE(key) << key.error();
            EXPECT_EQ(hex(key->private_key().span()), want["key"]) << s << " " << p;
            EXPECT_EQ(hex(key->chain_code().span()), want["chain"]) << s << " " << p;
            EXPECT_EQ(hex(key->public_key()), want["pub"]) << s << " " << p;
        }
    }
}

}  // namespace
