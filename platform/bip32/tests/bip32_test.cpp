/*
 * Checks that parse_path accepts and rejects the expected path forms, that from_seed enforces its
 * seed length bounds, and that derivation counts depth. Also checks that the compressed and
 * uncompressed public keys agree, and that hardened and normal children of one index differ.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "velmora_bip32/bip32.hpp"

namespace {

using velmora_bip32::kHardened;
using velmora_bip32::parse_path;

TEST(Bip32Path, Parses) {
    struct Case {
        std::string path;
        std::vector<std::uint32_t> steps;
    };
    // ' and h mark hardening the same way; 2147483647' becomes 0xffffffff, the largest step.
    const std::vector<Case> ok = {
        {"m", {}},
        {"m/44'/60'/0'/0/0", {44 | kHardened, 60 | kHardened, kHardened, 0, 0}},
        {"m/84h/0h/0h/0/0", {84 | kHardened, kHardened, kHardened, 0, 0}},
        {"m/2147483647'/2147483647", {0xffffffffu, 0x7fffffffu}},
    };
    for (const auto& c : ok) {
        auto steps = parse_path(c.path);
        ASSERT_TRUE(steps) << c.path << ": " << steps.error();
        EXPECT_EQ(*steps, c.steps) << c.path;
    }
    // Each bad path hits one rule. "m//0" and "m/0/" lack an index, "m/1x" and "m/0''" have a
    // character where '/' is expected, "44'/0" lacks m, and "m/99999999999" overflows 32 bits.
    for (const char* bad : {"", "n/0", "m/", "m//0", "m/0/", "m/-1", "m/2147483648", "m/0''",
                            "m/1x", "44'/0", "m/99999999999"}) {
        EXPECT_FALSE(parse_path(bad)) << bad;
    }
}

TEST(Bip32Key, SeedLengthAndDepth) {
    // 15 and 65 bytes are each one past the allowed 16 to 64.
    EXPECT_FALSE(velmora_bip32::ExtendedPrivateKey::from_seed(std::vector<std::uint8_t>(15, 1)));
    EXPECT_FALSE(velmora_bip32::ExtendedPrivateKey::from_seed(std::vector<std::uint8_t>(65, 1)));
    auto master = velmora_bip32::ExtendedPrivateKey::from_seed(std::vector<std::uint8_t>(64, 7));
    ASSERT_TRUE(master);
    auto child = master->derive_path("m/44'/60'/0'/0/0");
    ASSERT_TRUE(child) << child.error();
    // Five steps from the master, which is at depth 0.
    EXPECT_EQ(child->depth(), 5);
    EXPECT_EQ(child->public_key_uncompressed()[0], 0x04);
    auto pub = child->public_key();
    auto full = child->public_key_uncompressed();
    // The 32 bytes after the compressed prefix equal the first 32 coordinate bytes after the
    // uncompressed 0x04 prefix.
    EXPECT_TRUE(std::equal(pub.begin() + 1, pub.end(), full.begin() + 1));
    // Hardened and normal children of one index differ.
    EXPECT_FALSE(std::ranges::equal(master->derive_child(0)->chain_code().span(),
                                    master->derive_child(kHardened)->chain_code().span()));
}

}  // namespace
