/*
 * Checks the version-5 general extrinsic builder against metadata made by the test
 * MetadataBuilder. The tests cover the exact bytes of each extension in metadata versions 14 to
 * 16, extra extensions that are zero-sized or lack a value, the text of each refusal, the
 * COINAGE_RESTRICT_ORIGINS flag, and type-directed SCALE value encoding. The helpers fix nonce 5,
 * spec 9 and transaction version 1, and flatten errors to strings so expected hex and messages
 * stay stable. The last test pins the builder's output to hand-written V16 bytes and builds an
 * extrinsic from them.
 */
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "metadata_builder.hpp"
#include "velmora_coinage/tx_v5.hpp"
#include "velmora_substrate/scale_value.hpp"
#include "velmora_test/env.hpp"
#include "velmora_test/hex.hpp"

namespace {

using namespace velmora_coinage;
using coinage_test::CoinageRuntime;
using velmora_substrate::ScaleValue;
using velmora_test::hex;

// Pallet 50, call 1, with one argument byte 7; it appears at the end of every expected extrinsic
// as 320107.
const Bytes kSplit{50, 1, 7};

// The genesis and checkpoint keep their default values.
TxInputs inputs(std::optional<AsCoinageInfo> as_coinage = {}) {
    TxInputs in;
    in.nonce = 5;
    in.spec_version = 9;
    in.transaction_version = 1;
    in.as_coinage = std::move(as_coinage);
    return in;
}

AsUnloadToken token(Bytes alias_proofs) {
    return coinage_test::unload_token(std::move(alias_proofs));
}

Bytes proofs(std::uint32_t count, std::size_t bytes) {
    return coinage_test::alias_proofs(count, bytes);
}

// The builder's error is turned into its text so tests can compare it directly.
std::expected<Bytes, std::string> build(const Bytes& metadata, const TxInputs& in,
                                        const Bytes& call = kSplit) {
    auto ext = build_v5_orvaline_people_extrinsic(metadata, call, in);
    if (!ext) return std::unexpected(ext.error().to_string());
    return *ext;
}

TEST(TxV5, ExtensionsEncodedByTheRuntimesTypesInEveryVersion) {
    // The flag is unset, so RestrictOrigins is written as false until the restricted case at the
    // end sets it to TRUE.
    velmora_test::ScopedEnv env("COINAGE_RESTRICT_ORIGINS", std::nullopt);
    auto rt = coinage_test::coinage_runtime();
    const std::string tail =
        "32"
        "0107";
    // VerifyMultiSignature Disabled (index 1), AsCoinage, RestrictOrigins, zero-sized checks
    // write nothing, Immortal, nonce 5, tip 0 and no asset, then the call.
    const std::string none =
        "4500"
        "01"
        "00"
        "00"
        "00"
        "14"
        "00"
        "00";
    // This differs from none only in the AsCoinage bytes, "0100" in place of "00", which makes it
    // one byte longer.
    const std::string as_coin =
        "4500"
        "01"
        "0100"
        "00"
        "00"
        "14"
        "00"
        "00";
    for (int version : {14, 15, 16}) {
        const Bytes md = rt.builder.build(version);
        auto plain = build(md, inputs());
        ASSERT_TRUE(plain) << version << ": " << plain.error();
        // The leading byte is the compact length of what follows. none plus tail is 12 bytes, and
        // 12 shifted left by 2 gives 0x30. The AsCoin form is 13 bytes, giving 0x34. Both must be
        // identical in all three metadata versions.
        EXPECT_EQ(hex(*plain), "30" + none + tail) << version;
        auto coin = build(md, inputs(AsCoin{}));
        ASSERT_TRUE(coin) << coin.error();
        EXPECT_EQ(hex(*coin), "34" + as_coin + tail) << version;
    }
    const Bytes md = rt.builder.build(16);
    auto unload = build(md, inputs(token(proofs(1, kAliasProofSize))));
    ASSERT_TRUE(unload) << unload.error();
    // The alias proof list ends with its count as compact 1, written 04, followed by the proof's
    // bytes.
    const std::string value =
        "01"
        "02"
        "01" +
        std::string(128, 'a') + std::string(64, 'b') +
        "07000000"
        "01000000"
        "04" +
        std::string(2 * kAliasProofSize, 'c');
    const std::string body =
        "4500"
        "01" +
        value +
        "00"
        "00"
        "14"
        "00"
        "00"
        "320107";
    // This body is longer than 63 bytes, so its compact length prefix takes more than one byte. It
    // is computed with encode_compact rather than written out.
    EXPECT_EQ(hex(*unload), hex(velmora_scale::encode_compact(body.size() / 2)) + body);

    velmora_test::ScopedEnv on("COINAGE_RESTRICT_ORIGINS", "TRUE");
    // With the flag set, the only change from the plain case is the RestrictOrigins byte, which
    // becomes 01.
    auto restricted = build(md, inputs());
    ASSERT_TRUE(restricted);
    EXPECT_EQ(hex(*restricted),
              "30"
              "4500"
              "01"
              "00"
              "01"
              "00"
              "14"
              "00"
              "00" +
                  tail);
}

TEST(TxV5, ExtraExtensionsZeroSizedAndUnknown) {
    auto rt = coinage_test::coinage_runtime();
    auto& m = rt.builder;
    // This type holds only an empty composite and a zero-length array, so it encodes to nothing.
    const auto nested_empty = m.tuple({m.composite({"Marker"}, {}), m.array(0, rt.u32)});
    m.extension("NewZeroSizedCheck", nested_empty, rt.u32);
    auto ok = build(m.build(16), inputs());
    ASSERT_TRUE(ok) << ok.error();
    // The output is byte for byte the plain case, so the new zero-sized extension adds no bytes.
    EXPECT_EQ(hex(*ok),
              "30"
              "4500"
              "01"
              "00"
              "00"
              "00"
              "14"
              "00"
              "00"
              "320107");

    // m refers to rt.builder, so NewZeroSizedCheck stays registered. The refusal is for the
    // u32-typed extension, for which no value exists.
    m.extension("NewPaidCheck", rt.u32, rt.unit);
    auto refused = build(m.build(16), inputs());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "encode OrvalinePeople V5 general extrinsic: no value for transaction extension "
              "`NewPaidCheck`");
}

TEST(TxV5, RefusalsOfTheBuild) {
    auto rt = coinage_test::coinage_runtime();
    const Bytes md = rt.builder.build(16);
    Bytes v13 = md;
    // Byte 4 follows the four-byte "meta" prefix and holds the metadata version, as in the
    // hand-written bytes, so only the version changes here.
    v13[4] = 13;
    Bytes v17 = md;
    v17[4] = 17;
    const std::string encoder = "encode OrvalinePeople V5 general extrinsic: ";
    struct Case {
        const char* name;
        std::optional<Bytes> metadata;
        Bytes call;
        TxInputs in;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"no metadata", std::nullopt, kSplit, inputs(),
         "raw metadata bytes unavailable for OrvalinePeople V5 build"},
        {"one-byte call", Bytes{1, 2, 3}, Bytes{50}, inputs(),
         "call_data must include pallet and call indices"},
        {"version 13", v13, kSplit, inputs(),
         "unsupported metadata version for OrvalinePeople V5 build: 13"},
        {"version 17", v17, kSplit, inputs(),
         "unsupported metadata version for OrvalinePeople V5 build: 17"},
        {"not metadata", Bytes{'m', 'e', 't', 'a', 16, 0xff}, kSplit, inputs(), "metadata decode:"},
        {"unknown call", md, Bytes{50, 9}, inputs(),
         "lookup call info for pallet=50 call=9: pallet Coinage has no call with index 9"},
        {"unknown pallet", md, Bytes{51, 0}, inputs(),
         "lookup call info for pallet=51 call=0: no pallet with index 51"},
        {"from output", md, kSplit, inputs(AsUnloadTokenFromOutput{}),
         encoder + "transaction extension `AsCoinage`: metadata-driven Orvaline AsCoinage "
                   "encoding is not implemented for AsUnloadTokenFromOutput"},
        {"trailing byte", md, kSplit, inputs(token(proofs(2, 1577))),
         encoder + "transaction extension `AsCoinage`: alias proof payload had 1 trailing bytes "
                   "after decoding"},
        {"truncated proof", md, kSplit, inputs(token(proofs(2, 1000))),
         encoder + "transaction extension `AsCoinage`: alias proof 1 was truncated"},
        {"huge claimed count", md, kSplit, inputs(token(proofs(1u << 30, 0))),
         encoder + "transaction extension `AsCoinage`: alias proof 0 was truncated"},
        {"no count", md, kSplit, inputs(token({})),
         encoder + "transaction extension `AsCoinage`: decode alias proof count:"},
    };
    // Messages are compared by prefix because some end in decoder details after the colon.
    for (const auto& c : cases) {
        auto got = build_v5_orvaline_people_extrinsic(c.metadata, c.call, c.in);
        ASSERT_FALSE(got) << c.name;
        EXPECT_TRUE(got.error().to_string().starts_with(c.want))
            << c.name << ": " << got.error().to_string();
    }
    // A V16 runtime that lists extensions only for version 4.
    auto v4_only = coinage_test::coinage_runtime();
    v4_only.builder.list_version0 = false;
    // The runtime lists extensions only under version 4, so the lookup for extension version 0
    // fails.
    v4_only.builder.extra_versions = {{4, {0, 1}}};
    auto no_version0 = build(v4_only.builder.build(16), inputs());
    ASSERT_FALSE(no_version0);
    EXPECT_EQ(no_version0.error(),
              "lookup OrvalinePeople extension info: no transaction extensions for extension "
              "version 0");

    // A proof list with a count of zero and no proofs is accepted.
    auto empty_list = build(md, inputs(token(proofs(0, 0))));
    ASSERT_TRUE(empty_list) << empty_list.error();
}

TEST(TxV5, ValueThatDoesNotFitItsType) {
    auto rt = coinage_test::coinage_runtime(false);
    auto& m = rt.builder;
    // RestrictOrigins is given a u32 type. The builder's boolean for it cannot be encoded, and the
    // error names the type id.
    m.extension("RestrictOrigins", rt.u32, rt.unit);
    auto got = build(m.build(16), inputs());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(),
              "encode OrvalinePeople V5 general extrinsic: transaction extension "
              "`RestrictOrigins`: encode metadata-typed value: type " +
                  std::to_string(rt.u32) + " cannot hold a boolean");
}

TEST(TxV5, RestrictOriginsFlag) {
    // Only "1" or "true" in any letter case turn the flag on. Surrounding spaces, "yes", "0", an
    // empty value and an unset variable all leave it off.
    const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
        {"1", true},    {"true", true}, {"TRUE", true}, {"tRuE", true},   {std::nullopt, false},
        {"yes", false}, {"0", false},   {"", false},    {" true", false}, {"true ", false},
    };
    for (const auto& [value, want] : cases) {
        velmora_test::ScopedEnv env("COINAGE_RESTRICT_ORIGINS", value);
        EXPECT_EQ(orvaline_people_restrict_origins_enabled(), want) << value.value_or("(unset)");
    }
}

TEST(ScaleValue, TypeDirectedEncoding) {
    coinage_test::MetadataBuilder m;
    // Types get ids in registration order: u8 is 0, u16 is 1, named is 2, newtype is 3, bytes is 4
    // and loop is 5. This is why loop can refer to id 5 before it exists, and why the errors name
    // types 0 and 2.
    const auto u8 = m.primitive(velmora_substrate::PrimitiveKind::U8);
    const auto u16 = m.primitive(velmora_substrate::PrimitiveKind::U16);
    const auto named = m.composite({"P"}, {{"a", u8}, {"b", u16}});
    const auto newtype = m.composite({"N"}, {{std::nullopt, u16}});
    const auto bytes = m.sequence(u8);
    const auto loop = m.composite({"Loop"}, {{"next", 5}});  // type 5 holds itself
    ASSERT_EQ(loop, 5u);
    const auto md = velmora_substrate::decode_runtime_metadata(m.build(16));
    ASSERT_TRUE(md) << md.error();
    const auto& reg = md->registry;
    // Each encoding is written after a 0xee sentinel byte. On success the sentinel is stripped
    // from the hex; on failure the output must still hold only the sentinel.
    auto enc = [&](std::uint32_t type, const ScaleValue& v) -> std::string {
        Bytes out{0xee};
        auto s = velmora_substrate::encode_scale_value(reg, type, v, out);
        if (!s) {
            EXPECT_EQ(out.size(), 1u) << "a refused value leaves the output as it was";
            return "error: " + s.error();
        }
        return hex(std::span(out).subspan(1));
    };
    using F = ScaleValue::Field;
    // Named fields are matched by name, whatever their order.
    EXPECT_EQ(enc(named, ScaleValue::named({F{"b", ScaleValue::of_uint(0x0102)},
                                            F{"a", ScaleValue::of_uint(9)}})),
              "090201");
    EXPECT_EQ(enc(newtype, ScaleValue::of_uint(1)), "0100");
    // The byte sequence starts with compact 2, written 08, followed by its bytes.
    EXPECT_EQ(enc(bytes, ScaleValue::of_bytes({1, 2})), "080102");
    EXPECT_EQ(enc(u8, ScaleValue::of_uint(256)), "error: type 0: 256 does not fit in 8 bits");
    EXPECT_EQ(enc(named, ScaleValue::named(
                             {F{"a", ScaleValue::of_uint(1)}, F{"c", ScaleValue::of_uint(1)}})),
              "error: type 2 (P): no value for field \"b\"");
    // A type that contains itself: the walk stops at its depth bound.
    EXPECT_FALSE(velmora_substrate::is_zero_sized(reg, loop));
    EXPECT_TRUE(enc(loop, ScaleValue::of_uint(1)).starts_with("error: "));
}

}  // namespace

namespace {

// One V16 metadata written out by hand, so that the builder and the decoder cannot share a
// mistake in the layout (field order, deprecation encodings, the by-version map).
TEST(TxV5, HandWrittenMetadataPinsTheBuilder) {
    // clang-format off
    const std::string by_hand =
        "6d657461" "10"
        "14"                                                   // 5 types
        "000000" "0503" "00"                                   // 0: u8
        "040000" "01" "04" "1473706c6974" "00" "01" "00" "00"  // 1: variant { split = 1 }
        "080000" "060c" "00"                                   // 2: Compact<3>
        "0c0000" "0505" "00"                                   // 3: u32
        "100000" "0400" "00"                                   // 4: ()
        "04" "1c436f696e616765"                                // 1 pallet "Coinage"
        "00"                                                   //   no storage
        "01" "04" "00"                                         //   calls: type 1, nothing deprecated
        "000000"                                               //   no events, constants, errors
        "0000"                                                 //   no associated types, view functions
        "32" "00" "00"                                         //   index 50, docs, not deprecated
        "080405" "00" "04" "00"                                // versions 4, 5; address, call, signature
        "04" "00" "0400"                                       // extension version 0 -> [0]
        "04" "28436865636b4e6f6e6365" "08" "10"                // CheckNonce: type 2, implicit 4
        "00" "000000" "00";                                    // apis, outer enums, custom
    // clang-format on
    coinage_test::MetadataBuilder m;
    // Registration order must give the hand-written type ids 0 to 4. The unused u32 is still
    // registered so that unit lands at 4.
    const auto u8 = m.primitive(velmora_substrate::PrimitiveKind::U8);
    const auto call = m.variant({}, {{"split", 1, {}}});
    const auto nonce = m.compact(3);
    m.primitive(velmora_substrate::PrimitiveKind::U32);
    const auto unit = m.unit();
    m.pallet("Coinage", 50).calls = call;
    m.extension("CheckNonce", nonce, unit);
    // Address and signature both use type 0, the u8 in the hand-written bytes.
    m.address_type = m.signature_type = u8;
    m.call_type = call;
    EXPECT_EQ(hex(m.build(16)), by_hand);

    const Bytes bytes = velmora_test::unhex(by_hand);
    auto md = velmora_substrate::decode_runtime_metadata(bytes);
    ASSERT_TRUE(md) << md.error();
    ASSERT_EQ(md->extensions.size(), 1u);
    EXPECT_EQ(md->extensions[0].identifier, "CheckNonce");
    EXPECT_EQ(md->extensions[0].type, 2u);
    EXPECT_EQ(md->extensions[0].implicit, 4u);
    // The only extension is CheckNonce, so the body is the leading bytes, nonce 5 as compact 14,
    // and the call 3201. Those are 5 bytes, and 5 shifted left by 2 gives the length byte 14.
    auto ext = build(bytes, inputs(), Bytes{50, 1});
    ASSERT_TRUE(ext) << ext.error();
    EXPECT_EQ(hex(*ext),
              "14"
              "4500"
              "14"
              "3201");
}

}  // namespace
