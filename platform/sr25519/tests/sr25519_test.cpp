// Published values and refusals that need no reference library.
#include <gtest/gtest.h>

#include "velmora_sr25519/sr25519.hpp"
#include "velmora_sr25519/transcript.hpp"
#include "velmora_test/hex.hpp"

namespace {

using velmora_sr25519::Keypair;
using velmora_test::hex;
using velmora_test::unhex;

using velmora_test::fixed;

const auto kDevMini = fixed<32>("e5be9a5092b81bca64be81d212e7f2f9eba183bb7a90954f7b76361f6edb5c0a");

TEST(MerlinTranscript, PublishedSimpleVector) {
    velmora_sr25519::Transcript t("test protocol");
    t.append_message("some label", velmora_sr25519::bytes_of("some data"));
    std::array<std::uint8_t, 32> challenge;
    t.challenge_bytes("challenge", challenge);
    EXPECT_EQ(hex(challenge), "d5a21972d0d5fe320c0d263fac7fffb8145aa640af6e9bca177c03c7efcf0615");
}

TEST(Sr25519Keys, DevelopmentMiniSecretGivesItsPublishedPublicKey) {
    const auto pair = Keypair::from_mini_secret(kDevMini);
    EXPECT_EQ(hex(pair.public_key()),
              "d43593c715fdd31c61141abd04a99fd6822c8558854ccde39a5684e7a56da27d");

    // The canonical bytes rebuild the same pair; a clone is the same key.
    const auto secret = pair.secret_bytes();
    const auto again = Keypair::from_secret_bytes(secret.span());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->public_key(), pair.public_key());
    EXPECT_EQ(hex(again->secret_bytes().span()), hex(secret.span()));
    EXPECT_EQ(pair.clone().public_key(), pair.public_key());
}

TEST(Sr25519Keys, SecretBytesWithUnusableScalarAreRefused) {
    const auto pair = Keypair::from_mini_secret(kDevMini);
    std::array<std::uint8_t, 64> bytes;
    std::copy_n(pair.secret_bytes().data(), 64, bytes.begin());
    // l, l + scalar (both unreduced), all ones, zero; l - 1, the largest canonical scalar, is a
    // key.
    const auto l = fixed<32>("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    // Little-endian sum or difference of two 32-byte scalars (no carry leaves the top byte here).
    const auto add = [](std::array<std::uint8_t, 32> a, const std::array<std::uint8_t, 32>& b,
                        int sign) {
        int carry = 0;
        for (std::size_t i = 0; i < 32; ++i) {
            const int v = a[i] + sign * b[i] + carry;
            a[i] = static_cast<std::uint8_t>(v & 0xff);
            carry = v >> 8;
        }
        return a;
    };
    std::array<std::uint8_t, 32> scalar, one{};
    std::copy_n(bytes.begin(), 32, scalar.begin());
    one[0] = 1;
    struct Case {
        const char* name;
        std::array<std::uint8_t, 32> scalar;
        bool accepted;
    } cases[] = {
        {"l", l, false},
        {"l + scalar", add(l, scalar, 1), false},
        {"all ones", fixed<32>(std::string(64, 'f')), false},
        {"zero", {}, false},
        {"l - 1", add(l, one, -1), true},
    };
    for (const auto& c : cases) {
        auto candidate = bytes;
        std::copy(c.scalar.begin(), c.scalar.end(), candidate.begin());
        EXPECT_EQ(Keypair::from_secret_bytes(candidate).has_value(), c.accepted) << c.name;
    }
    // The scalar multiplied by 8 (another library's export form) is a different key, not an error,
    // when it stays below l; ours stays below 2^252, so 8x would exceed it: check it is refused or
    // gives another public key, never ours silently.
    auto times8 = bytes;
    std::uint8_t carry = 0;
    for (int i = 0; i < 32; ++i) {
        const auto v = static_cast<unsigned>(times8[i]) << 3 | carry;
        times8[i] = static_cast<std::uint8_t>(v);
        carry = static_cast<std::uint8_t>(v >> 8);
    }
    const auto other = Keypair::from_secret_bytes(times8);
    if (other) {
        EXPECT_NE(other->public_key(), pair.public_key());
    }
}

TEST(Sr25519Signatures, SignVerifyAndRefusals) {
    const auto pair = Keypair::from_mini_secret(kDevMini);
    const std::vector<std::uint8_t> message = {'h', 'i'};
    const auto sig = pair.sign(message);
    EXPECT_EQ(sig[63] & 0x80, 0x80);
    EXPECT_TRUE(velmora_sr25519::verify(pair.public_key(), message, sig));
    // Fresh randomness: signing twice gives two signatures.
    EXPECT_NE(pair.sign(message), sig);

    const auto other = Keypair::from_mini_secret(fixed<32>(std::string(64, '1')));
    const auto l = unhex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");

    auto unmarked = sig;
    unmarked[63] &= 0x7f;
    // s + l: the same residue, non-canonical.
    auto big_s = sig;
    {
        unsigned carry = 0;
        for (int i = 0; i < 32; ++i) {
            const unsigned v = (i == 31 ? big_s[32 + i] & 0x7f : big_s[32 + i]) + l[i] + carry;
            big_s[32 + i] = static_cast<std::uint8_t>(v);
            carry = v >> 8;
        }
        big_s[63] |= 0x80;
    }
    // R with the top bit set is never a canonical ristretto encoding.
    auto bad_r = sig;
    bad_r[31] |= 0x80;
    auto flipped = sig;
    flipped[5] ^= 0x01;
    std::array<std::uint8_t, 32> identity{};
    auto bad_pk = pair.public_key();
    bad_pk[0] ^= 0x01;  // odd: never a canonical encoding

    struct Case {
        const char* name;
        velmora_sr25519::PublicKey pk;
        velmora_sr25519::Signature sig;
        std::string_view context;
        std::vector<std::uint8_t> message;
    } cases[] = {
        {"no marker bit", pair.public_key(), unmarked, "substrate", message},
        {"s not reduced", pair.public_key(), big_s, "substrate", message},
        {"R not canonical", pair.public_key(), bad_r, "substrate", message},
        {"R bit flipped", pair.public_key(), flipped, "substrate", message},
        {"other key", other.public_key(), sig, "substrate", message},
        {"identity key", identity, sig, "substrate", message},
        {"invalid key", bad_pk, sig, "substrate", message},
        {"other context", pair.public_key(), sig, "other", message},
        {"other message", pair.public_key(), sig, "substrate", {'h', 'o'}},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(velmora_sr25519::verify(c.pk, c.message, c.sig, c.context)) << c.name;
    }

    const auto in_context = pair.sign(message, "other");
    EXPECT_TRUE(velmora_sr25519::verify(pair.public_key(), message, in_context, "other"));
    EXPECT_FALSE(velmora_sr25519::verify(pair.public_key(), message, in_context));
}

TEST(Sr25519SecretUri, NumberJunctionsAreU64sAsSubstrateReadsThem) {
    // Expected chain codes built here: a number is its 8 little-endian bytes, any other text a
    // one-byte compact length and its bytes, zero-padded to 32; an encoding longer than 32 bytes
    // is replaced by its BLAKE2b-256 (a published-algorithm value computed elsewhere).
    auto number = [](std::uint64_t n) {
        velmora_sr25519::ChainCode code{};
        for (int i = 0; i < 8; ++i)
            code[i] = static_cast<std::uint8_t>(n >> (8 * i));
        return code;
    };
    auto text = [](std::string_view t) {
        velmora_sr25519::ChainCode code{};
        code[0] = static_cast<std::uint8_t>(t.size() << 2);
        std::copy(t.begin(), t.end(), code.begin() + 1);
        return code;
    };
    const std::pair<std::string, velmora_sr25519::ChainCode> cases[] = {
        {"5", number(5)},
        {"+5", number(5)},  // one leading plus sign is part of a u64's text
        {"007", number(7)},
        {"18446744073709551615", number(18446744073709551615u)},
        {"18446744073709551616", text("18446744073709551616")},  // too large
        {"+", text("+")},
        {"++5", text("++5")},
        {"-5", text("-5")},
        {" 5", text(" 5")},
        {"5 ", text("5 ")},
        {"0x05", text("0x05")},
        {"exactly thirty-one bytes of txt", text("exactly thirty-one bytes of txt")},
        {"a junction text longer than thirty-two bytes",
         fixed<32>("303cd249c61a55802f437474a30190b4e2e9414f521af0e764f6e77813cd0244")},
    };
    for (const auto& [junction, code] : cases) {
        EXPECT_EQ(hex(velmora_sr25519::junction_chain_code(junction)), hex(code)) << junction;
    }
}

TEST(Sr25519SecretUri, ParsesSeedsJunctionsAndRefusesWhatItCannotRead) {
    const auto root = velmora_sr25519::keypair_from_suri(
        "0xe5be9a5092b81bca64be81d212e7f2f9eba183bb7a90954f7b76361f6edb5c0a");
    ASSERT_TRUE(root.has_value()) << root.error();
    EXPECT_EQ(root->public_key(), Keypair::from_mini_secret(kDevMini).public_key());

    // A URI of junctions only, a password on a seed (ignored), a chain of hard junctions.
    const auto base = std::string("0x") + hex(kDevMini);
    const auto alice = velmora_sr25519::keypair_from_suri(base + "//Alice");
    const auto alice_pw = velmora_sr25519::keypair_from_suri(base + "//Alice///secret");
    ASSERT_TRUE(alice && alice_pw);
    EXPECT_EQ(alice->public_key(), alice_pw->public_key());
    const auto manual = velmora_sr25519::derive_hard(Keypair::from_mini_secret(kDevMini),
                                                     velmora_sr25519::junction_chain_code("Alice"));
    EXPECT_EQ(alice->public_key(), manual.public_key());
    EXPECT_NE(alice->public_key(), root->public_key());

    struct Case {
        std::string suri;
        std::string error;
    } cases[] = {
        {base + "/soft", "soft (\"/\") junctions are not supported"},
        {base + "//Alice/soft", "soft (\"/\") junctions are not supported"},
        {base + "//Alice//", "empty junction in secret URI"},
        {"0x1234//Alice", "a hex seed in a secret URI must be 0x followed by 64 hex digits"},
        {"0x" + std::string(63, 'a') + "g",
         "a hex seed in a secret URI must be 0x followed by 64 hex digits"},
        {"bottom drive obey lake curtain smoke basket hold race lonely fit walk x//Alice",
         "invalid word count: 13 (must be 12, 15, 18, 21 or 24)"},
    };
    for (const auto& c : cases) {
        const auto result = velmora_sr25519::keypair_from_suri(c.suri);
        ASSERT_FALSE(result.has_value()) << c.suri;
        EXPECT_EQ(result.error(), c.error) << c.suri;
    }

    // Without a word list phrases are refused; the entropy reader's error passes through.
    const auto no_list =
        velmora_sr25519::keypair_from_suri("//Alice", velmora_sr25519::EntropyReader{});
    ASSERT_FALSE(no_list.has_value());
    EXPECT_EQ(no_list.error(), "mnemonic phrases in secret URIs need a BIP-39 word list");

    const auto refused = velmora_sr25519::keypair_from_suri(
        "some words//Alice",
        [](std::string_view) -> std::expected<velmora_secret::SecretBytes, std::string> {
            return std::unexpected(std::string("bad phrase"));
        });
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "bad phrase");
}

}  // namespace
