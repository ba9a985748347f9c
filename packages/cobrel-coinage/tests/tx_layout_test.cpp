/*
 * Checks the byte layouts of transaction extensions, of the additional signed data, of the signing
 * payload and of whole signed extrinsics. Expected values are hex strings split into the pieces of
 * each layout. Compact integers follow SCALE: for example, 5 becomes 0x14 and 64 becomes 01 01.
 * Keys and unload tokens come from shared test fixtures.
 */
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "velmora_coinage/tx_extensions.hpp"
#include "velmora_encoding/statement_store.hpp"
#include "velmora_test/hex.hpp"

namespace {

using namespace velmora_coinage;
using velmora_test::hex;
using velmora_test::unhex;

velmora_sr25519::Keypair alice() {
    return coinage_test::test_key(7);
}

// Builds a token with `proofs` alias proofs of kAliasProofSize bytes each, plus the values
// 0x01020304 and 5 that show up in its encoding.
AsUnloadToken token_with(std::uint32_t proofs) {
    return coinage_test::unload_token(coinage_test::alias_proofs(proofs, proofs * kAliasProofSize),
                                      0x01020304, 5);
}

TEST(TxLayout, FixedExtensionLayouts) {
    struct Case {
        const char* name;
        std::uint32_t nonce;
        uint128 tip;
        bool short_layout;
        std::optional<AsCoinageInfo> as_coinage;
        std::optional<std::uint32_t> value;
        std::string want;
    };
    // Worked compacts: nonce 64 gives 01 01 (64·4+1 = 0x0101), and value 300 gives b1 04 (300·4+1
    // = 0x04b1). Tip 2^64 needs nine bytes, so it gives 0x17 ((9−4)·4+3) followed by nine
    // little-endian bytes. The full layout with nothing set is 14 zero bytes.
    const std::vector<Case> cases = {
        {"full, nothing", 0, 0, false, {}, {}, "0000000000000000000000000000"},
        {"full, AsCoin",
         0,
         0,
         false,
         AsCoin{},
         {},
         "00000000000000"
         "0100"
         "00"
         "01"
         "00"
         "00"
         "00"
         "00"},
        {"full, nonce 64 and tip",
         64,
         1,
         false,
         {},
         {},
         "0000000000"
         "000000000000"
         "0101"
         "04"
         "00"},
        {"full, optional value",
         0,
         0,
         false,
         {},
         300,
         "0000000000"
         "0100b104"
         "0000000000000000"},
        {"full, from output",
         1,
         0,
         false,
         AsUnloadTokenFromOutput{3, 0x0a, 0x0b, {0x04, 0xee}},
         {},
         "0000000000"
         "00"
         "00"
         "0104"
         "03"
         "0a000000"
         "0b000000"
         "04ee"
         "00"
         "01"
         "00"
         "04"
         "00"
         "00"},
        {"short", 5, 0, true, {}, {}, "00140000"},
        {"short, big tip",
         0,
         uint128(1) << 64,
         true,
         {},
         {},
         "00"
         "00"
         "17000000000000000001"
         "00"},
    };
    for (const auto& c : cases) {
        auto got =
            encode_signed_extension_full(c.nonce, c.tip, c.short_layout, c.as_coinage, c.value);
        ASSERT_TRUE(got) << c.name;
        EXPECT_EQ(hex(*got), c.want) << c.name;
    }
}

TEST(TxLayout, UnloadTokenGoesInVerbatim) {
    const auto token = token_with(1);
    // Nonce 9 encodes as compact 0x24, which appears near the end of want.
    auto extra = encode_signed_extension_full(9, 0, false, AsCoinageInfo{token});
    ASSERT_TRUE(extra);
    // The token's bytes sit unchanged between the leading and trailing fields; 0x01020304 and 5
    // appear little-endian as 04030201 and 05000000.
    std::string want =
        "0000000000"
        "00"
        "00"
        "010201" +
        std::string(128, 'a') + std::string(64, 'b') +
        "04030201"
        "05000000"
        "04" +
        std::string(788 * 2, 'c') +
        "00"
        "01"
        "00"
        "24"
        "00"
        "00";
    EXPECT_EQ(hex(*extra), want);
}

TEST(TxLayout, ShortLayoutsRefuseAnAsCoinageValue) {
    const std::string want =
        "the short transaction extension layout cannot carry an AsCoinage value";
    auto extra = encode_signed_extension_full(0, 0, true, AsCoinageInfo{AsCoin{}});
    ASSERT_FALSE(extra);
    EXPECT_EQ(extra.error().to_string(), want);
    TxInputs in;
    in.standard_profile = true;
    in.as_coinage = AsCoin{};
    auto v5 = build_v5_short_extrinsic(Bytes{1, 2}, in);
    ASSERT_FALSE(v5);
    EXPECT_EQ(v5.error().to_string(), want);
    // A signed extrinsic built from the same inputs is refused as well.
    EXPECT_FALSE(build_signed_extrinsic(Bytes{1, 2}, alice(), in));
}

TEST(TxLayout, AdditionalAndPayloadHashing) {
    H256 genesis{}, checkpoint{};
    genesis.fill(0x11);
    checkpoint.fill(0x22);
    // 72 bytes: the spec and transaction versions as little-endian u32, then the genesis and
    // checkpoint hashes.
    const auto additional = encode_additional_signed(0x01020304, 7, genesis, checkpoint);
    EXPECT_EQ(hex(additional),
              "04030201"
              "07000000" +
                  std::string(64, '1') + std::string(64, '2'));

    // 256 bytes are signed as they are; one byte more is signed as its BLAKE2b-256 hash.
    const Bytes call(256 - 14 - 72, 0x05);
    const Bytes extra(14, 0);
    auto payload = signing_payload_from_parts(call, extra, additional);
    EXPECT_EQ(payload.size(), 256u);
    Bytes longer = call;
    longer.push_back(0x06);
    payload = signing_payload_from_parts(longer, extra, additional);
    Bytes whole = longer;
    whole.insert(whole.end(), extra.begin(), extra.end());
    whole.insert(whole.end(), additional.begin(), additional.end());
    const auto hash = velmora_encoding::statement_store::blake2b_256(whole);
    EXPECT_EQ(hex(payload), hex(hash));
}

TEST(TxLayout, SignedExtrinsicCarriesTheKeyPairsAccountAndAValidSignature) {
    const auto key = alice();
    TxInputs in;
    in.nonce = 3;
    in.spec_version = 100;
    in.transaction_version = 2;
    in.genesis.fill(0x33);
    in.checkpoint = in.genesis;
    in.as_coinage = AsCoin{};
    const Bytes call{50, 1, 7};
    auto ext = build_signed_extrinsic(call, key, in);
    ASSERT_TRUE(ext);
    auto extra = encode_signed_extension_full(3, 0, false, AsCoin{});
    ASSERT_TRUE(extra);
    // Compact(body) = 2 bytes for a body of 64..16383 bytes.
    const std::size_t body = 1 + 1 + 32 + 1 + 64 + extra->size() + call.size();
    ASSERT_EQ(ext->size(), 2 + body);
    EXPECT_EQ(hex(Bytes(ext->begin(), ext->begin() + 2)), hex(velmora_scale::encode_compact(body)));
    EXPECT_EQ((*ext)[2], 0x84);
    EXPECT_EQ((*ext)[3], 0x00);
    EXPECT_EQ(hex(std::span(*ext).subspan(4, 32)), hex(key.public_key()));
    EXPECT_EQ((*ext)[36], 0x01);
    auto payload = signing_payload(call, in);
    ASSERT_TRUE(payload);
    std::array<std::uint8_t, 64> sig{};
    std::copy(ext->begin() + 37, ext->begin() + 101, sig.begin());
    // Verifying against signing_payload shows that the signature covers these same inputs.
    EXPECT_TRUE(velmora_sr25519::verify(key.public_key(), *payload, sig));
    EXPECT_EQ(hex(std::span(*ext).subspan(101)), hex(*extra) + hex(call));
}

TEST(TxLayout, VersionFourBodyLengthPrefix) {
    velmora_sr25519::PublicKey signer{};
    velmora_sr25519::Signature sig{};
    const auto ext = detail::assemble_signed_extrinsic(Bytes{1, 2}, signer, sig, Bytes(14, 0));
    // 117 is a 2-byte prefix plus a 115-byte body (1+1+32+1+64+14+2). compact(115) = 115·4+1 =
    // 0x01cd, which gives cd 01 before 0x84.
    ASSERT_EQ(ext.size(), 117u);
    EXPECT_EQ(hex(Bytes(ext.begin(), ext.begin() + 3)), "cd0184");
}

TEST(TxLayout, ShortVersionFiveForm) {
    TxInputs in;
    in.standard_profile = true;
    in.nonce = 64;
    auto ext = build_v5_short_extrinsic(Bytes{0x0a, 0x03}, in);
    ASSERT_TRUE(ext);
    // 0x24 = compact(9), the length of the nine bytes that follow. Nonce 64 appears as 01 01, and
    // the call bytes 0a 03 come last.
    EXPECT_EQ(hex(*ext),
              "24"
              "4500"
              "00"
              "0101"
              "00"
              "00"
              "0a03");
}

}  // namespace
