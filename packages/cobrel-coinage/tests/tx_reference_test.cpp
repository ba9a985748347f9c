// Extrinsics built here, decoded by @polkadot/types against the same metadata; version-4
// signatures checked by @scure/sr25519.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fixtures.hpp"
#include "metadata_builder.hpp"
#include "velmora_coinage/tx_v5.hpp"
#include "velmora_test/hex.hpp"
#include "velmora_test/oracle.hpp"

namespace {

using namespace velmora_coinage;
using json = nlohmann::json;
using velmora_test::hex;

// Proof i is filled with the byte i + 1.
AsUnloadToken token(std::uint32_t proofs) {
    Bytes bytes = velmora_scale::encode_compact(proofs);
    for (std::uint32_t i = 0; i < proofs; ++i)
        bytes.insert(bytes.end(), kAliasProofSize, static_cast<std::uint8_t>(i + 1));
    // The period 12 and counter 3 passed here come back as "period" and "counter" in token_json.
    return coinage_test::unload_token(std::move(bytes), 12, 3);
}

// Six extrinsics that differ only in their AsCoinage value go to the oracle in one batch. Three
// are version-4 signed extrinsics and three are version-5 general ones. Each result is then
// checked by its position in the batch.
TEST(TxReference, ExtrinsicsDecodeInPolkadotTypes) {
    auto rt = coinage_test::coinage_runtime();
    // This one V16 metadata serves two purposes: the version-5 builds encode against it, and the
    // oracle decodes every case with it.
    const Bytes metadata = rt.builder.build(16);
    TxInputs base;
    base.nonce = 70;
    base.spec_version = 1002;
    base.transaction_version = 3;
    base.genesis.fill(0x5a);
    // The checkpoint is set equal to the genesis, in line with the immortal era the decoder is
    // expected to report in every case.
    base.checkpoint = base.genesis;
    // Only the version-4 cases carry this context, under the "fixed" profile; the version-5 cases
    // are decoded with the "metadata" profile alone.
    const json context = {{"specVersion", base.spec_version},
                          {"transactionVersion", base.transaction_version},
                          {"genesis", "0x" + hex(base.genesis)}};
    // The first two bytes are the pallet and call indices, which the decoder reports as callIndex
    // 0x3201. The check on "args" compares only the bytes after them.
    const Bytes split{50,   1,    4,    0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x11,
                      0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x11, 0x22, 0x33, 0x44, 0x55,
                      0x66, 0x77, 0x88, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    // This is pallet 50, call 2. The four bytes after the indices are expected back as the args
    // 0x09000000.
    const Bytes unload{50, 2, 9, 0, 0, 0};

    json cases = json::array();
    std::vector<std::string> labels;
    // add pushes to cases and labels together, so labels[i] always names the oracle's answer
    // got[i].
    auto add = [&](std::string label, const Bytes& ext, const char* profile, bool with_context) {
        json c = {{"extrinsic", "0x" + hex(ext)}, {"profile", profile}};
        if (with_context) c["context"] = context;
        cases.push_back(c);
        labels.push_back(std::move(label));
    };
    const auto signer = coinage_test::test_key(3);
    // The version-4 loop runs first, so its cases take indices 0 to 2 and the version-5 cases take
    // 3 to 5. The checking loop depends on this order.
    for (const auto& [label, value] :
         std::vector<std::pair<std::string, std::optional<AsCoinageInfo>>>{
             {"v4 plain", std::nullopt},
             {"v4 AsCoin", AsCoin{}},
             {"v4 token", AsCoinageInfo{token(2)}}}) {
        TxInputs in = base;
        in.as_coinage = value;
        // The extrinsic is signed with test_key(3), whose public key is expected back as "signer"
        // along with a valid signature.
        auto ext = build_signed_extrinsic(split, signer, in);
        ASSERT_TRUE(ext);
        add(label, *ext, "fixed", true);
    }
    for (const auto& [label, value] :
         std::vector<std::pair<std::string, std::optional<AsCoinageInfo>>>{
             {"v5 plain", std::nullopt},
             {"v5 AsCoin", AsCoin{}},
             {"v5 token", AsCoinageInfo{token(2)}}}) {
        TxInputs in = base;
        in.as_coinage = value;
        auto ext = build_v5_orvaline_people_extrinsic(metadata, unload, in);
        ASSERT_TRUE(ext) << ext.error().to_string();
        add(label, *ext, "metadata", false);
    }
    const json got = velmora_test::oracle("coinage_extrinsic",
                                          {{"metadata", "0x" + hex(metadata)}, {"cases", cases}});
    // The oracle gives one answer per case, in the order sent; a size mismatch stops the test
    // before any indexing.
    ASSERT_EQ(got.size(), labels.size());

    const json token_json = {
        {"asUnloadTokenLitePeople",
         {{"proof",
           {{"sr25519",
             {{"signature", "0x" + std::string(128, 'a')},
              {"account", "0x" + std::string(64, 'b')}}}}},
          {"period", 12},
          {"counter", 3},
          {"aliasProofs",
           {"0x" + hex(Bytes(kAliasProofSize, 1)), "0x" + hex(Bytes(kAliasProofSize, 2))}}}}};
    // Index i matches the case order: no value for plain, asCoin for AsCoin, and token_json for
    // the token.
    const std::vector<json> as_coinage = {nullptr, {{"asCoin", nullptr}}, token_json};
    for (std::size_t i = 0; i < 3; ++i) {
        const json& v4 = got[i];
        ASSERT_FALSE(v4.contains("error")) << labels[i] << ": " << v4.dump();
        EXPECT_EQ(v4["version"], 4) << labels[i];
        EXPECT_EQ(v4["signed"], true);
        EXPECT_EQ(v4["callIndex"], "0x3201");
        EXPECT_EQ(v4["call"], "split");
        EXPECT_EQ(v4["args"], "0x" + hex(std::span(split).subspan(2)));
        EXPECT_EQ(v4["signer"], "0x" + hex(signer.public_key()));
        EXPECT_EQ(v4["signatureValid"], true) << labels[i];
        // In the version-4 extensions, restrictOrigins is expected true whenever an AsCoinage
        // value is given and false for the plain case. Version 5 expects false for all three.
        const json want = {{"prefix", "0x0000000000"},
                           {"optional", nullptr},
                           {"gap1", 0},
                           {"asCoinage", as_coinage[i]},
                           {"gap2", 0},
                           {"restrictOrigins", i != 0},
                           {"era", {{"immortalEra", "0x00"}}},
                           {"nonce", 70},
                           {"tip", 0},
                           {"assetId", nullptr}};
        EXPECT_EQ(v4["extensions"], want) << labels[i] << ": " << v4["extensions"].dump();

        // got[3 + i] is the version-5 case built with the same AsCoinage value as got[i].
        const json& v5 = got[3 + i];
        ASSERT_FALSE(v5.contains("error")) << labels[3 + i] << ": " << v5.dump();
        EXPECT_EQ(v5["version"], 5);
        EXPECT_EQ(v5["general"], true);
        EXPECT_EQ(v5["callIndex"], "0x3202");
        EXPECT_EQ(v5["args"], "0x09000000");
        const json want5 = {{"verifyMultiSignature", {{"disabled", nullptr}}},
                            {"asCoinage", as_coinage[i]},
                            {"restrictOrigins", false},
                            {"checkMortality", {{"immortalEra", "0x00"}}},
                            {"checkNonce", 70},
                            {"chargeAssetTxPayment", {{"tip", 0}, {"assetId", nullptr}}}};
        EXPECT_EQ(v5["extensions"], want5) << labels[3 + i] << ": " << v5["extensions"].dump();
    }
}

}  // namespace

namespace {

// The synthesiser's bytes read by an independent decoder give what it was told to write, and
// our decoder keeps the same extension type ids.
TEST(TxReference, SynthesisedMetadataOfEveryVersion) {
    // Metadata is built in versions 14, 15 and 16 from one runtime. The oracle summarises the
    // pallets of each, and its extension list is compared with the list from velmora_substrate's
    // decoder.
    auto rt = coinage_test::coinage_runtime();
    json hexes = json::array();
    for (int v : {14, 15, 16})
        hexes.push_back("0x" + hex(rt.builder.build(v)));
    const json got = velmora_test::oracle("metadata_summary", {{"hexes", hexes}});
    ASSERT_EQ(got.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(14 + i);
        ASSERT_FALSE(got[i].contains("error")) << got[i].dump();
        EXPECT_EQ(got[i]["version"], 14 + i);
        const json& pallets = got[i]["pallets"];
        // The Coinage pallet is fourth in the list with index 50, and the third pallet has index
        // 14.
        ASSERT_EQ(pallets.size(), 4u);
        EXPECT_EQ(pallets[3]["name"], "Coinage");
        EXPECT_EQ(pallets[3]["index"], 50);
        EXPECT_EQ(
            pallets[3]["calls"],
            json::parse(
                R"([["load_recycler_with_external_asset",0],["split",1],["unload_recycler_into_coins",2]])"));
        EXPECT_EQ(pallets[3]["storage"][0]["hashers"], json::parse("[1]"));  // Blake2_128Concat
        // Only the V16 build, where i is 2, is expected to list a view function; versions 14 and
        // 15 list none.
        EXPECT_EQ(pallets[3]["views"].size(), i == 2 ? 1u : 0u);
        EXPECT_EQ(pallets[2]["index"], 14);
        // The same version is built again and decoded locally. Each extension becomes an
        // [identifier, type, implicit] triple, and these must equal the oracle's extensionTypes,
        // eleven in all.
        auto md = velmora_substrate::decode_runtime_metadata(rt.builder.build(14 + i));
        ASSERT_TRUE(md) << md.error();
        json ours = json::array();
        for (const auto& e : md->extensions)
            ours.push_back({e.identifier, e.type, e.implicit});
        EXPECT_EQ(ours, got[i]["extensionTypes"]);
        EXPECT_EQ(ours.size(), 11u);
    }
}

}  // namespace
