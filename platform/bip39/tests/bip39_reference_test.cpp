// Our phrases, validation and seeds against @scure/bip39.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "velmora_bip39/bip39.hpp"
#include "velmora_test/hex.hpp"
#include "velmora_test/oracle.hpp"

namespace {

using velmora_bip39::Mnemonic;
using velmora_test::hex;

// The published BIP-39 example phrases (all-zero, 0x7f.., 0x80.., all-ones entropy).
const std::vector<std::string> kPublished = {
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about",
    "legal winner thank year wave sausage worth useful legal winner thank yellow",
    "letter advice cage absurd amount doctor acoustic avoid letter advice cage above",
    "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong",
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
    "abandon art",
    "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo "
    "vote",
    "scheme spot photo card baby mountain device kick cradle pact join borrow",
    "void come effort suffer camp survey warrior heavy shoot primary clutch crush open amazing "
    "screen patrol group space point ten exist slush involve unfold",
};

// Thirty random entropies, six at each valid size, plus all-ones and all-zero cases go to the
// oracle in one request, and its phrases are matched by index.
TEST(Bip39Reference, PhrasesFromEntropyMatch) {
    // Fixed seed, so the same entropies are checked on every run.
    std::mt19937 rng(39);
    std::vector<std::vector<std::uint8_t>> entropies;
    for (std::size_t size : {16u, 20u, 24u, 28u, 32u}) {
        for (int k = 0; k < 6; ++k) {
            std::vector<std::uint8_t> e(size);
            for (auto& b : e)
                b = static_cast<std::uint8_t>(rng());
            entropies.push_back(e);
        }
    }
    entropies.push_back(std::vector<std::uint8_t>(16, 0xff));
    entropies.push_back(std::vector<std::uint8_t>(32, 0x00));
    nlohmann::json in = {{"entropy", nlohmann::json::array()}};
    for (const auto& e : entropies)
        in["entropy"].push_back(hex(e));
    auto out = velmora_test::oracle("bip39", in);
    for (std::size_t i = 0; i < entropies.size(); ++i) {
        auto made = Mnemonic::from_entropy(entropies[i]);
        ASSERT_TRUE(made);
        EXPECT_EQ(made->phrase(), out["phrases"][i].get<std::string>()) << i;
    }
}

// Both sides judge each phrase and only the accept or reject verdict is compared, not the error
// text.
TEST(Bip39Reference, ValidationAgrees) {
    std::vector<std::string> phrases = kPublished;
    // Last word swapped for another: the checksum almost always breaks.
    phrases.push_back("legal winner thank year wave sausage worth useful legal winner thank yard");
    // List words and a valid count, so only the checksum decides this one.
    phrases.push_back("zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo");
    // Eleven words: judged on count alone.
    phrases.push_back(
        "abandon abandon abandon abandon abandon abandon abandon abandon abandon "
        "abandon abandon");
    // The last word is not in the list.
    phrases.push_back(
        "letter advice cage absurd amount doctor acoustic avoid letter advice cage "
        "abovex");
    // Full-width letters and an ideographic space decompose (NFKD) to the plain phrase.
    phrases.push_back(
        "\xef\xbd\x8c\xef\xbd\x85\xef\xbd\x87\xef\xbd\x81\xef\xbd\x8c"
        "\xe3\x80\x80winner thank year wave sausage worth useful legal winner "
        "thank yellow");
    nlohmann::json in = {{"validate", phrases}};
    auto out = velmora_test::oracle("bip39", in);
    for (std::size_t i = 0; i < phrases.size(); ++i) {
        EXPECT_EQ(Mnemonic::parse(phrases[i]).has_value(), out["valid"][i].get<bool>())
            << phrases[i];
    }
    // Beyond agreeing with the oracle, the full-width phrase must be accepted, which holds only
    // because NFKD runs before splitting and lookup.
    EXPECT_TRUE(Mnemonic::parse(phrases.back()));
}

// Each published phrase is seeded with an empty passphrase and with "TREZOR", then three non-ASCII
// passphrases follow, all compared against the oracle's hex seeds.
TEST(Bip39Reference, SeedsMatch) {
    struct Case {
        std::string phrase;
        std::string passphrase;
    };
    std::vector<Case> cases;
    for (const auto& p : kPublished) {
        cases.push_back({p, ""});
        cases.push_back({p, "TREZOR"});
    }
    // Non-ASCII passphrases: composed and decomposed forms must give one seed.
    cases.push_back({kPublished[2], "p\xc3\xa4ssw\xc3\xb6rd"});
    // The decomposed form of the passphrase above; NFKD must make both byte strings equal before
    // salting.
    cases.push_back({kPublished[2], "pa\xcc\x88ssw\xc3\xb6rd"});
    // A compatibility-form passphrase that to_seed must normalise exactly as the oracle does.
    cases.push_back({kPublished[6],
                     "\xef\xbc\xb4\xef\xbc\xb2\xef\xbc\xa5\xef\xbc\xba\xef\xbc\xaf"
                     "\xef\xbc\xb2 \xe2\x84\xa2"});
    nlohmann::json in = {{"seeds", nlohmann::json::array()}};
    for (const auto& c : cases) {
        in["seeds"].push_back({{"phrase", c.phrase}, {"passphrase", c.passphrase}});
    }
    auto out = velmora_test::oracle("bip39", in);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto parsed = Mnemonic::parse(cases[i].phrase);
        ASSERT_TRUE(parsed) << cases[i].phrase;
        auto seed = parsed->to_seed(cases[i].passphrase);
        ASSERT_TRUE(seed) << seed.error();
        EXPECT_EQ(hex(seed->span()), out["seeds"][i].get<std::string>()) << i;
    }
    // cases.size() - 3 is the composed passphrase and cases.size() - 2 the decomposed one, since
    // the compatibility-form case was pushed last.
    auto composed = Mnemonic::parse(kPublished[2])->to_seed(cases[cases.size() - 3].passphrase);
    auto decomposed = Mnemonic::parse(kPublished[2])->to_seed(cases[cases.size() - 2].passphrase);
    // Equal seeds show the passphrase is normalised before it reaches the salt, independent of the
    // oracle's answers.
    EXPECT_EQ(hex(composed->span()), hex(decomposed->span()));
}

}  // namespace
