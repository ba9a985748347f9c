/*
 * Checks the BIP-39 code on its own, with no outside oracle. The word list must have 2048 strictly
 * sorted entries and an exact-match lookup, and each kind of rejected phrase must give its exact
 * error text without repeating any word. Messy whitespace must parse to the canonical phrase and
 * its seed, and entropy of every valid size must round-trip through from_entropy and parse while
 * other sizes are refused. generate must give distinct valid phrases, and to_seed must refuse a
 * passphrase that is not UTF-8.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "velmora_bip39/bip39.hpp"

namespace {

using velmora_bip39::Mnemonic;

const std::string kAbandon12 =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

// Joins n copies with single spaces; n = 0 gives an empty string.
std::string repeat_word(const std::string& word, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += (i ? " " : "") + word;
    return out;
}

TEST(Bip39WordList, SortedUniqueAndIndexed) {
    auto words = velmora_bip39::english_words();
    ASSERT_EQ(words.size(), 2048u);
    EXPECT_EQ(words.front(), "abandon");
    EXPECT_EQ(words.back(), "zoo");
    // Strict order both proves the words unique and is what word_index's binary search relies on.
    for (std::size_t i = 1; i < words.size(); ++i)
        ASSERT_LT(words[i - 1], words[i]) << i;
    // Every 97th index, 0 up to 1940, must map back to itself.
    for (std::size_t i = 0; i < words.size(); i += 97) {
        EXPECT_EQ(velmora_bip39::word_index(words[i]), i);
    }
    EXPECT_FALSE(velmora_bip39::word_index("Abandon"));
    EXPECT_FALSE(velmora_bip39::word_index("abando"));
    EXPECT_FALSE(velmora_bip39::word_index(""));
}

// Every rejection names the fault by count or position only, never by a word of the phrase.
TEST(Bip39Parse, RejectionsWithoutEchoingWords) {
    struct Case {
        std::string phrase;
        std::string error;
    };
    // The empty phrase counts zero words; twelve "abandon" and twenty-four "zoo" use list words
    // and a valid count, so only the checksum rejects them.
    const std::vector<Case> cases = {
        {"", "invalid word count: 0 (must be 12, 15, 18, 21 or 24)"},
        {repeat_word("abandon", 11), "invalid word count: 11 (must be 12, 15, 18, 21 or 24)"},
        {repeat_word("abandon", 13), "invalid word count: 13 (must be 12, 15, 18, 21 or 24)"},
        {repeat_word("abandon", 25), "invalid word count: 25 (must be 12, 15, 18, 21 or 24)"},
        {"abandon abandon abandon secretword abandon abandon abandon abandon abandon abandon "
         "abandon about",
         "unknown word at position 4"},
        {"Abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
         "abandon about",
         "unknown word at position 1"},
        {repeat_word("abandon", 12), "invalid checksum"},
        {repeat_word("zoo", 24), "invalid checksum"},
        {std::string("abandon \xff\xfe abandon"), "text is not valid UTF-8"},
    };
    for (const auto& c : cases) {
        auto parsed = Mnemonic::parse(c.phrase);
        ASSERT_FALSE(parsed) << c.phrase;
        EXPECT_EQ(parsed.error(), c.error);
        // No message may contain any of these words, whether known to the list or not.
        for (const char* word : {"abandon", "Abandon", "secretword", "zoo", "about"}) {
            EXPECT_EQ(parsed.error().find(word), std::string::npos) << parsed.error();
        }
    }
}

TEST(Bip39Parse, AnyWhitespaceGivesTheCanonicalPhrase) {
    // Leading, trailing and repeated spaces, tabs, CR and LF each act as a single break.
    std::string messy =
        "  abandon\tabandon\nabandon  abandon abandon abandon abandon abandon "
        "abandon abandon abandon \r\n about  ";
    auto parsed = Mnemonic::parse(messy);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->phrase(), kAbandon12);
    EXPECT_EQ(parsed->word_count(), 12u);
    auto plain = Mnemonic::parse(kAbandon12);
    ASSERT_TRUE(plain);
    // The same canonical phrase must give the same seed; the first byte is checked before the
    // whole span.
    EXPECT_EQ(parsed->to_seed().span()[0], plain->to_seed().span()[0]);
    EXPECT_TRUE(std::ranges::equal(parsed->to_seed().span(), plain->to_seed().span()));
}

TEST(Bip39Entropy, RoundTripsEverySize) {
    for (std::size_t size : {16u, 20u, 24u, 28u, 32u}) {
        std::vector<std::uint8_t> entropy(size);
        for (std::size_t i = 0; i < size; ++i)
            entropy[i] = static_cast<std::uint8_t>(i * 37 + size);
        auto made = Mnemonic::from_entropy(entropy);
        ASSERT_TRUE(made) << made.error();
        // 16 bytes give 12 words and 32 give 24.
        EXPECT_EQ(made->word_count(), size * 3 / 4);
        auto parsed = Mnemonic::parse(made->phrase());
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_TRUE(std::ranges::equal(parsed->entropy(), entropy));
        EXPECT_EQ(parsed->phrase(), made->phrase());
    }
    // Sizes outside 16..32 or off the 4-byte step are refused with the size in the message.
    for (std::size_t size : {0u, 15u, 17u, 33u}) {
        std::vector<std::uint8_t> entropy(size, 1);
        auto made = Mnemonic::from_entropy(entropy);
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error(), "invalid entropy length: " + std::to_string(size) +
                                    " bytes (must be 16, 20, 24, 28 or 32)");
    }
}

TEST(Bip39Generate, FreshValidPhrases) {
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        auto made = Mnemonic::generate();
        ASSERT_TRUE(made) << made.error();
        EXPECT_EQ(made->word_count(), 12u);
        EXPECT_TRUE(Mnemonic::parse(made->phrase()));
        seen.insert(std::string(made->phrase()));
    }
    // Eight distinct phrases; any repeated random entropy would shrink the set.
    EXPECT_EQ(seen.size(), 8u);
    auto long_one = Mnemonic::generate(24);
    ASSERT_TRUE(long_one);
    EXPECT_EQ(long_one->word_count(), 24u);
    // 13 is not a multiple of 3, so it is refused.
    EXPECT_FALSE(Mnemonic::generate(13));
}

TEST(Bip39Seed, PassphraseMustBeUtf8) {
    auto parsed = Mnemonic::parse(kAbandon12);
    ASSERT_TRUE(parsed);
    // This byte alone is not valid UTF-8; the passphrase goes through the same normaliser as
    // phrases and gets the same error.
    auto seed = parsed->to_seed("\xc3");
    ASSERT_FALSE(seed);
    EXPECT_EQ(seed.error(), "text is not valid UTF-8");
}

}  // namespace
