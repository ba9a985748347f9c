/*
 * Runs the verifier against published Ed25519 vector sets, a hand-made table of edge-case keys and
 * a freshly made libsodium signature, reading each verdict as one of four short strings. Vector
 * files are found under a shared root; when the root or the file is absent the test fails rather
 * than passing on nothing.
 */
#include "velmora_ed25519/ed25519.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "velmora_test/hex.hpp"
#include "velmora_test/oracle.hpp"

namespace velmora_ed25519 {
namespace {

using velmora_test::unhex;

// Bytes past the decoded ones stay zero.
std::array<std::uint8_t, 32> key32(std::string_view hex) {
    const auto b = unhex(hex);
    std::array<std::uint8_t, 32> out{};
    std::copy(b.begin(), b.end(), out.begin());
    return out;
}

// Maps a verification to "size" for a key or signature of the wrong length, "V" for success, "key"
// for KeyNotAPoint and "X" for SignatureInvalid, so a test can pin the exact verdict; a "size" row
// never counts as valid.
std::string outcome(std::span<const std::uint8_t> key, std::span<const std::uint8_t> msg,
                    std::span<const std::uint8_t> sig) {
    if (key.size() != 32 || sig.size() != 64) return "size";
    auto r = verify(std::span<const std::uint8_t, 32>(key.data(), 32), msg,
                    std::span<const std::uint8_t, 64>(sig.data(), 64));
    if (r) return "V";
    return r.error() == VerifyError::KeyNotAPoint ? "key" : "X";
}

// Returns JSON null when the shared root is unknown or the file cannot be opened; a malformed file
// makes parse throw.
nlohmann::json read_vectors(const char* relative) {
    const auto root = velmora_test::shared_root();
    if (!root) return nullptr;
    std::ifstream file(*root / "vectors" / relative);
    if (!file) return nullptr;
    return nlohmann::json::parse(file);
}

// The ordinary verification: cases 0-3 (small- and mixed-order keys and R) and 11 (a
// non-canonical key whose hash used those bytes) verify; S >= L, non-canonical R, the cofactored-
// only cases and case 10 do not. libsodium alone would refuse 0-2 and 11.
TEST(Ed25519, SpeccheckOutcomesArePinned) {
    const auto cases = read_vectors("ed25519-speccheck/cases.json");
    if (cases.is_null()) FAIL() << "published vectors not present";
    // One verdict per case, position i for case i; the count check below catches a set with cases
    // added or dropped.
    const std::vector<std::string> expected = {"V", "V", "V", "V", "X", "X",
                                               "X", "X", "X", "X", "X", "V"};
    ASSERT_EQ(cases.size(), expected.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto msg = unhex(cases[i]["message"].get<std::string>());
        const auto key = unhex(cases[i]["pub_key"].get<std::string>());
        const auto sig = unhex(cases[i]["signature"].get<std::string>());
        EXPECT_EQ(outcome(key, msg, sig), expected[i]) << "case " << i;
        // Every speccheck key decompresses; 10 and 11 are not canonical encodings.
        EXPECT_TRUE(decompress(std::span<const std::uint8_t, 32>(key.data(), 32))) << i;
    }
}

TEST(Ed25519, WycheproofValidRowsVerifyAndInvalidRowsDoNot) {
    const auto file = read_vectors("wycheproof/ed25519_test.json");
    if (file.is_null()) FAIL() << "published vectors not present";
    int rows = 0;
    for (const auto& group : file["testGroups"]) {
        const auto key = unhex(group["publicKey"]["pk"].get<std::string>());
        for (const auto& t : group["tests"]) {
            const auto msg = unhex(t["msg"].get<std::string>());
            const auto sig = unhex(t["sig"].get<std::string>());
            const bool valid = t["result"] == "valid";
            const auto got = outcome(key, msg, sig);
            // Only "V" counts as accepted, so "X", "key" and "size" all satisfy an invalid row.
            EXPECT_EQ(got == "V", valid) << "tcId " << t["tcId"] << " " << got;
            ++rows;
        }
    }
    // Pins the row count, so a truncated or different file is not mistaken for a pass.
    EXPECT_EQ(rows, 151);
}

TEST(Ed25519, KeysAreClassifiedBeforeTheSignatureIsChecked) {
    struct Case {
        const char* name;
        std::string key;
        bool decompresses;
        bool canonical;
    };
    const std::string identity = "01" + std::string(62, '0');
    // The order-2 point (0, -1) and an order-8 point.
    const std::string minus_one =
        "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f";
    const std::string order8 = "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05";
    // y = p + 1 encodes the identity a second time; x = 0 with the sign bit set as well.
    const std::string y_p_plus_1 =
        "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f";
    const std::string identity_signed = "01" + std::string(60, '0') + "80";
    const std::vector<Case> cases = {
        {"identity", identity, true, true},
        {"order 2", minus_one, true, true},
        {"order 8", order8, true, true},
        {"y = p + 1", y_p_plus_1, true, false},
        {"x = 0 with sign", identity_signed, true, false},
        {"y = 2 has no x", "02" + std::string(62, '0'), false, true},
    };
    // This all-zero signature does not verify under any of the decompressing keys here, so the
    // verdict shows whether the key was refused first ("key") or only the signature ("X").
    std::array<std::uint8_t, 64> sig{};
    for (const auto& c : cases) {
        const auto k = key32(c.key);
        EXPECT_EQ(decompress(k).has_value(), c.decompresses) << c.name;
        EXPECT_EQ(is_canonical(k), c.canonical) << c.name;
        EXPECT_EQ(outcome(k, {}, sig), c.decompresses ? "X" : "key") << c.name;
    }
    // The refusal carries exactly kNotAPoint as its text.
    EXPECT_EQ(decompress(key32("02" + std::string(62, '0'))).error(), kNotAPoint);
}

TEST(Ed25519, HonestSignaturesVerifyAndEveryFlippedBitFails) {
    // sodium_init returns 1 when libsodium is already started, which also passes.
    ASSERT_GE(sodium_init(), 0);
    std::array<std::uint8_t, 32> pk;
    std::array<std::uint8_t, 64> sk;
    crypto_sign_keypair(pk.data(), sk.data());
    const std::vector<std::uint8_t> msg = {'h', 'e', 'l', 'l', 'o'};
    std::array<std::uint8_t, 64> sig;
    crypto_sign_detached(sig.data(), nullptr, msg.data(), msg.size(), sk.data());
    EXPECT_EQ(outcome(pk, msg, sig), "V");
    for (std::size_t bit = 0; bit < 512; ++bit) {
        auto bad = sig;
        // Byte bit/8 with mask 1 << bit%8: bit 9 flips 0x02 in byte 1, so the loop covers every
        // bit of R and S.
        bad[bit / 8] ^= static_cast<std::uint8_t>(1 << (bit % 8));
        EXPECT_EQ(outcome(pk, msg, bad), "X") << bit;
    }
}

}  // namespace
}  // namespace velmora_ed25519
