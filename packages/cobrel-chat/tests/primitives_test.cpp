/*
 * Checks the AEAD and HKDF wrappers against the published Wycheproof JSON vectors under the shared
 * test root. It also checks that short or altered AES-GCM and ChaCha20-Poly1305 ciphertexts never
 * open. Vector files are read through wycheproof, which returns null when the root or file is
 * absent, and each test then fails rather than passing on nothing. Only rows matching the key,
 * nonce and tag sizes the wrappers take are run, and row counters guard against a filter that
 * drops nearly every row.
 */
#include "velmora_crypto/primitives.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "velmora_test/hex.hpp"
#include "velmora_test/oracle.hpp"

namespace velmora_crypto::primitives {
namespace {

using velmora_test::hex;
using velmora_test::unhex;

// Returns a null JSON value instead of throwing when the shared root is unset or the file cannot
// be opened.
nlohmann::json wycheproof(const char* name) {
    const auto root = velmora_test::shared_root();
    if (!root) return nullptr;
    std::ifstream file(*root / "vectors/wycheproof" / name);
    if (!file) return nullptr;
    return nlohmann::json::parse(file);
}

// Both AEADs against the published rows of the shape we use (256-bit key, 96-bit nonce):
// valid rows seal to the file's bytes and open again; invalid rows (modified tags, ...) never open.
TEST(Primitives, WycheproofAeadRows) {
    // Pairs each vector file with seal and open functions of one signature, so a single loop
    // covers both ciphers.
    struct Aead {
        const char* file;
        decltype(&aes256gcm_seal) seal;
        decltype(&aes256gcm_open) open;
    };
    const Aead aeads[] = {
        {"aes_gcm_test.json", aes256gcm_seal, aes256gcm_open},
        {"chacha20_poly1305_test.json", chacha20poly1305_seal, chacha20poly1305_open}};
    for (const auto& aead : aeads) {
        const auto file = wycheproof(aead.file);
        if (file.is_null()) FAIL() << "published vectors not present";
        int rows = 0;
        for (const auto& group : file["testGroups"]) {
            // The wrappers take 32-byte keys and 12-byte nonces with a 16-byte tag. Rows of other
            // sizes would not fit the fixed-extent spans below.
            if (group["keySize"] != 256 || group["ivSize"] != 96 || group["tagSize"] != 128)
                continue;
            for (const auto& t : group["tests"]) {
                const auto key = unhex(t["key"].get<std::string>());
                const auto iv = unhex(t["iv"].get<std::string>());
                const auto aad = unhex(t["aad"].get<std::string>());
                const auto msg = unhex(t["msg"].get<std::string>());
                auto sealed_expected = unhex(t["ct"].get<std::string>());
                const auto tag = unhex(t["tag"].get<std::string>());
                // The wrappers treat ciphertext followed by tag as one buffer, so the expected
                // sealed output is built the same way.
                sealed_expected.insert(sealed_expected.end(), tag.begin(), tag.end());
                const std::span<const std::uint8_t, 32> k(key.data(), 32);
                const std::span<const std::uint8_t, 12> n(iv.data(), 12);
                auto opened = aead.open(k, n, aad, sealed_expected);
                if (t["result"] == "valid") {
                    ASSERT_TRUE(opened) << aead.file << " tcId " << t["tcId"];
                    EXPECT_EQ(*opened, msg);
                    // Sealing is deterministic for a given key, nonce, AAD and message, so a valid
                    // row must reproduce the file's bytes exactly.
                    EXPECT_EQ(hex(*aead.seal(k, n, aad, msg)), hex(sealed_expected));
                } else {
                    EXPECT_FALSE(opened) << aead.file << " tcId " << t["tcId"];
                }
                ++rows;
            }
        }
        // Guards against a filter or path change that would run few or no rows and still pass.
        EXPECT_GT(rows, 60) << aead.file;
    }
}

TEST(Primitives, WycheproofHkdfRows) {
    const auto file = wycheproof("hkdf_sha256_test.json");
    if (file.is_null()) FAIL() << "published vectors not present";
    int rows = 0;
    for (const auto& group : file["testGroups"]) {
        for (const auto& t : group["tests"]) {
            if (t["result"] != "valid") continue;
            // The output length comes from the row's size field.
            std::vector<std::uint8_t> out(t["size"].get<std::size_t>());
            ASSERT_TRUE(hkdf_sha256(unhex(t["salt"].get<std::string>()),
                                    unhex(t["ikm"].get<std::string>()),
                                    unhex(t["info"].get<std::string>()), out));
            EXPECT_EQ(hex(out), t["okm"].get<std::string>()) << "tcId " << t["tcId"];
            ++rows;
        }
    }
    EXPECT_GT(rows, 50);
    // HKDF-SHA256 can produce at most 255 × 32 = 8160 bytes, so a request for one more must be
    // refused.
    std::vector<std::uint8_t> too_long(255 * 32 + 1);
    EXPECT_FALSE(hkdf_sha256({}, unhex("00"), {}, too_long));
}

TEST(Primitives, ShortOrTamperedCiphertextsNeverOpen) {
    const std::array<std::uint8_t, 32> key{1};
    const std::array<std::uint8_t, 12> nonce{2};
    // Every length below kTagSize is too short to hold a tag. Both ciphers must return
    // kAeadOpenFailed for 0 through kTagSize − 1 bytes.
    for (std::size_t n = 0; n < kTagSize; ++n) {
        const std::vector<std::uint8_t> c(n, 0);
        EXPECT_EQ(aes256gcm_open(key, nonce, {}, c).error(), kAeadOpenFailed);
        EXPECT_EQ(chacha20poly1305_open(key, nonce, {}, c).error(), kAeadOpenFailed);
    }
    const std::vector<std::uint8_t> msg = {'m', 's', 'g'};
    auto sealed = *aes256gcm_seal(key, nonce, {}, msg);
    const std::vector<std::uint8_t> aad = {'x'};
    // Opening the same ciphertext with different associated data fails the tag check.
    EXPECT_FALSE(aes256gcm_open(key, nonce, aad, sealed));
    for (std::size_t i = 0; i < sealed.size(); ++i) {
        auto bad = sealed;
        bad[i] ^= 0x01;
        EXPECT_FALSE(aes256gcm_open(key, nonce, {}, bad)) << i;
    }
}

}  // namespace
}  // namespace velmora_crypto::primitives
