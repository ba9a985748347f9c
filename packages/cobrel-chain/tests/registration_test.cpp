// Extrinsic layout, signing payload threshold, metadata scans over crafted bytes and the
// development-key setting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmora_chain/registration.hpp"
#include "velmora_encoding/statement_store.hpp"
#include "velmora_scale/scale.hpp"
#include "velmora_test/env.hpp"
#include "velmora_test/hex.hpp"

namespace {

using namespace velmora_chain::registration;
using velmora_test::ScopedEnv;

// A fixed mini secret of 0x42 bytes, so the keypair is the same on every run.
velmora_sr25519::Keypair test_key() {
    std::array<std::uint8_t, 32> mini;
    mini.fill(0x42);
    return velmora_sr25519::Keypair::from_mini_secret(mini);
}

// Bytes 0..31. signing_payload appends this hash twice, once as genesis and once as the checkpoint
// block.
Hash genesis() {
    Hash h;
    for (std::size_t i = 0; i < 32; ++i)
        h[i] = static_cast<std::uint8_t>(i);
    return h;
}

struct Parsed {
    std::size_t prefix = 0;
    Bytes body, extra, call;
    std::array<std::uint8_t, 64> signature{};
};

// Expects a compact length prefix, then the body. Byte 0 is the version and byte 1 the address
// kind, bytes 2..33 the public key, byte 34 the signature kind and bytes 35..98 the signature.
// After that come the extra bytes up to the call, whose size the caller must supply.
Parsed parse(const Bytes& xt, std::size_t call_size) {
    Parsed p;
    velmora_scale::Reader r(xt);
    const auto len = r.compact_u32().value();
    p.prefix = r.position();
    p.body.assign(xt.begin() + static_cast<std::ptrdiff_t>(p.prefix), xt.end());
    // The compact prefix must equal the body length exactly.
    EXPECT_EQ(len, p.body.size());
    std::copy_n(p.body.begin() + 35, 64, p.signature.begin());
    p.extra.assign(p.body.begin() + 99, p.body.end() - static_cast<std::ptrdiff_t>(call_size));
    p.call.assign(p.body.end() - static_cast<std::ptrdiff_t>(call_size), p.body.end());
    return p;
}

// The signing payload is rebuilt independently: call, extra, spec version, transaction version,
// genesis and checkpoint.
Bytes signing_payload(const Parsed& p, std::uint32_t spec, std::uint32_t tx) {
    Bytes payload = p.call;
    payload.insert(payload.end(), p.extra.begin(), p.extra.end());
    velmora_scale::put_u32(payload, spec);
    velmora_scale::put_u32(payload, tx);
    const auto g = genesis();
    payload.insert(payload.end(), g.begin(), g.end());
    payload.insert(payload.end(), g.begin(), g.end());
    return payload;
}

TEST(SignedExtrinsic, LayoutExtraAndPayloadThreshold) {
    const auto key = test_key();
    struct Case {
        std::size_t call_size;
        std::uint32_t nonce;
        Bytes extra;
        bool hashed;
    };
    Bytes extra0(14, 0x00);
    // 01 01 is the two-byte SCALE compact of 64, since (64 << 2) | 1 = 257. So the nonce takes one
    // byte more than the 00 of nonce 0.
    Bytes extra64(11, 0x00);
    extra64.insert(extra64.end(), {0x01, 0x01, 0x00, 0x00});
    const std::vector<Case> cases = {
        {170, 0, extra0, false},  // 170 + 14 + 72 = 256: signed as it stands
        {171, 0, extra0, true},   // 257: its BLAKE2b-256 is signed
        {10, 64, extra64, false},
        {600, 1u << 30, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call_size);
        Bytes call(c.call_size, 0x5a);
        const auto xt = build_people_next_extrinsic(call, 1000, 7, genesis(), c.nonce, key).value();
        const auto p = parse(xt, c.call_size);
        // 0x84 marks a signed version-4 extrinsic, 0x00 an account-id address and, at byte 34,
        // 0x01 an sr25519 signature.
        EXPECT_EQ(p.body[0], 0x84);
        EXPECT_EQ(p.body[1], 0x00);
        EXPECT_EQ(Bytes(p.body.begin() + 2, p.body.begin() + 34),
                  Bytes(key.public_key().begin(), key.public_key().end()));
        EXPECT_EQ(p.body[34], 0x01);
        if (!c.extra.empty()) {
            EXPECT_EQ(p.extra, c.extra);
        }
        EXPECT_EQ(p.call, call);
        auto payload = signing_payload(p, 1000, 7);
        // Above 256 bytes, the builder signs the BLAKE2b-256 of the payload rather than the
        // payload itself.
        if (c.hashed) {
            const auto h = velmora_encoding::statement_store::blake2b_256(payload);
            payload.assign(h.begin(), h.end());
        }
        EXPECT_TRUE(velmora_sr25519::verify(key.public_key(), payload, p.signature));
    }
    // A body of 190 bytes takes the two-byte compact prefix F9 02.
    const auto xt = build_people_next_extrinsic(Bytes(77, 1), 1, 1, genesis(), 0, key).value();
    // 77 call bytes + 14 extra + 99 of header give a 190-byte body. (190 << 2) | 1 = 761 = 0x02F9,
    // written as F9 02, and 190 + 2 = 192.
    EXPECT_EQ(xt.size(), 192u);
    EXPECT_EQ(xt[0], 0xf9);
    EXPECT_EQ(xt[1], 0x02);
    // The prefix is compact 3, i.e. 3 << 2 = 0x0c, followed by the bytes.
    EXPECT_EQ(scale_bytes(Bytes(3, 9)), (Bytes{0x0c, 9, 9, 9}));
}

// A SCALE text: the compact byte length, then the bytes.
Bytes text(std::string_view s) {
    Bytes out;
    velmora_scale::put_text(out, s);
    return out;
}

void add(Bytes& out, std::initializer_list<Bytes> parts) {
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
}

TEST(MetadataScan, PalletRecordsAndIndices) {
    // Four bytes are too few to hold the magic and the version.
    EXPECT_EQ(parse_pallet_indices(Bytes{'m', 'e', 't', 'a'}).error(), "metadata too short");
    // The wrong magic is printed as its decimal bytes.
    EXPECT_EQ(parse_pallet_indices(Bytes{'M', 'E', 'T', 'A', 14, 0}).error(),
              "bad metadata magic: [77, 69, 84, 65]");
    Bytes meta = {'m', 'e', 't', 'a', 0x0e, 0xff, 0xfe};
    // A Sudo record whose index is 201 is passed over; the next well-formed one counts.
    add(meta, {text("Sudo"), {0x00, 0x01, 0x04, 0x00, 0x00, 0x00, 201}});
    add(meta, {text("Sudo"), {0x00, 0x01, 0x04, 0x00, 0x00, 0x00, 6}});
    // PeopleLite with storage: the name's own match fails, the storage prefix's passes.
    add(meta, {text("PeopleLite"),
               {0x01},
               text("PeopleLite"),
               {0x04},
               text("Count"),
               {0x00, 0x00, 0x08, 0x04, 0x00, 0x00},
               {0x01, 0x0c, 0x00, 0x00, 0x01, 0x08, 52}});
    // The second member is the index of the first well-formed Sudo record, 6.
    EXPECT_EQ(parse_pallet_indices(meta).value(), (std::pair<std::uint8_t, std::uint8_t>{0, 6}));
    EXPECT_EQ(scan_pallet_index_in_metadata(meta, "PeopleLite"), 52);
    EXPECT_EQ(scan_pallet_index_in_metadata(meta, "Identity"), std::nullopt);
    // Magic and version only, with no records, gives no index rather than an error.
    EXPECT_EQ(scan_pallet_index_in_metadata(Bytes{'m', 'e', 't', 'a', 14}, "Sudo"), std::nullopt);

    Bytes no_sudo = {'m', 'e', 't', 'a', 0x0e, 0x00};
    EXPECT_EQ(parse_pallet_indices(no_sudo).error(),
              "Sudo pallet not found in metadata \u2014 chain may not have sudo");

    const Bytes docs = {0x08, 0x04, 'a', 0x00, 0x77};
    // 0x08 is the compact 2; "a" takes two bytes and the empty string one, so reading stops at 4,
    // leaving 0x77.
    EXPECT_EQ(skip_vec_of_strings(docs, 0, docs.size()).position, 4u);
    // With the limit at 3, the second string lies past the end.
    EXPECT_FALSE(skip_vec_of_strings(docs, 0, 3).ok);
    EXPECT_FALSE(skip_vec_of_strings(Bytes{0x11, 0x10}, 0, 2).ok);  // 1025 strings
    // 0x01 is Some, then 0x04 the compact 1, so the position ends at 2. A tag of 2, or a Some with
    // nothing after it, fails.
    EXPECT_EQ(skip_option_compact(Bytes{0x01, 0x04, 0x09}, 0, 3).position, 2u);
    EXPECT_FALSE(skip_option_compact(Bytes{0x02}, 0, 1).ok);
    EXPECT_FALSE(skip_option_compact(Bytes{0x01}, 0, 1).ok);
}

// A registry of two call types, each with a variant "attest", and two pallets naming them.
Bytes registry_metadata(std::size_t first_fields) {
    // The magic, version 14, then 0x08: two types in the registry.
    Bytes meta = {'m', 'e', 't', 'a', 0x0e, 0x08};
    // Each variant is its name, a compact field count, four zero bytes per field, then its index
    // and a zero byte.
    auto call_type = [](std::uint8_t id, std::vector<std::pair<std::size_t, std::uint8_t>> vs) {
        Bytes t = {static_cast<std::uint8_t>(id << 2), 0x00, 0x00, 0x01};
        velmora_scale::put_compact(t, vs.size());
        for (auto [fields, index] : vs) {
            add(t, {text("attest")});
            velmora_scale::put_compact(t, fields);
            for (std::size_t i = 0; i < fields; ++i)
                add(t, {{0x00, 0x00, 0x00, 0x00}});
            add(t, {{index, 0x00}});
        }
        t.push_back(0x00);
        return t;
    };
    // Type 0 holds attest with index 7. Type 1 holds attest with first_fields fields and index 9,
    // then attest with 2 fields and index 3.
    add(meta, {call_type(0, {{1, 7}}), call_type(1, {{first_fields, 9}, {2, 3}})});
    Bytes pallets = {0x08};
    add(pallets, {text("Other"), {0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 40}});
    // The byte after 0x01 is the compact call-type id, 0x00 for Other and 0x04 for PeopleLite. The
    // last byte is the pallet index.
    add(pallets, {text("PeopleLite"), {0x00, 0x01, 0x04, 0x00, 0x00, 0x00, 52}});
    add(meta, {pallets});
    return meta;
}

TEST(MetadataScan, CallIsFoundInThePalletsOwnCallType) {
    // The other pallet's "attest" (index 7) comes first; PeopleLite's call type holds a variant
    // of 51 fields (refused) and then the real one.
    EXPECT_EQ(scan_call_index_in_metadata(registry_metadata(51), "PeopleLite", "attest"), 3);
    EXPECT_EQ(scan_call_index_in_metadata(registry_metadata(50), "PeopleLite", "attest"), 9);
    EXPECT_EQ(scan_call_index_in_metadata(registry_metadata(1), "Other", "attest"), 7);
    EXPECT_EQ(scan_call_index_in_metadata(registry_metadata(1), "PeopleLite", "revoke"),
              std::nullopt);
    // An unknown pallet or call name gives nullopt, not an error.
    EXPECT_EQ(scan_call_index_in_metadata(registry_metadata(1), "Missing", "attest"), std::nullopt);
    EXPECT_EQ(scan_pallet_index_in_metadata(registry_metadata(1), "PeopleLite"), 52);
}

TEST(DevelopmentKey, SettingAndDefault) {
    {
        ScopedEnv unset(kDevSeedVar, std::nullopt);
        // With the variable unset, the default key is used.
        EXPECT_EQ(velmora_test::hex(alice_public_key().value()),
                  "d43593c715fdd31c61141abd04a99fd6822c8558854ccde39a5684e7a56da27d");
    }
    {
        ScopedEnv other(kDevSeedVar, std::string(64, '4') /* 0x44 ... */);
        // 32 bytes of 0x44 give a different public key.
        EXPECT_NE(velmora_test::hex(alice_public_key().value()),
                  "d43593c715fdd31c61141abd04a99fd6822c8558854ccde39a5684e7a56da27d");
    }
    const std::string secret_looking = "abad1dea" + std::string(50, 'c');
    ScopedEnv bad(kDevSeedVar, secret_looking);
    const auto e = alice_public_key().error();
    // 58 hex digits are not 32 bytes. The exact message shows that the refused value is not echoed
    // back.
    EXPECT_EQ(e, "TAMBERLY_DEV_SEED must hold a 32-byte sr25519 mini secret in hex");
    // Building without an explicit key goes through the development key and returns the same
    // error.
    EXPECT_EQ(build_signed_extrinsic(Bytes{1}, 1, 1, genesis(), 0).error(), e);
}

}  // namespace
