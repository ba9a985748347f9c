// People-chain storage keys, consumer records and registration payloads against independent
// libraries: keys by @polkadot/util-crypto (tests/reference/ops/storage_keys.mjs), records and
// payloads by @polkadot/types (tests/reference/ops/people.mjs).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "velmora_encoding/identity.hpp"
#include "velmora_encoding/registration.hpp"
#include "velmora_encoding/twox.hpp"
#include "velmora_test/hex.hpp"
#include "velmora_test/oracle.hpp"
#include "velmora_test/random.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using nlohmann::json;
using velmora_test::hex;
namespace id = velmora_encoding::identity;
namespace reg = velmora_encoding::registration;

using velmora_test::random_array;

Bytes text_bytes(std::string_view s) {
    // Copies the string's bytes.
    return {s.begin(), s.end()};
}

// Hand-built SCALE compact length prefix for the oracle's map keys, one-byte or two-byte mode
// only, which covers the names below: "alice" gives 0x14, and 70 bytes gives (70 << 2) | 1 =
// 0x0119, stored as 19 01.
Bytes compact_prefixed(std::string_view s) {
    Bytes out;
    if (s.size() < 64) {
        out.push_back(static_cast<std::uint8_t>(s.size() << 2));
    } else {
        const auto v = static_cast<std::uint16_t>((s.size() << 2) | 1);
        out = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
    }
    out.insert(out.end(), s.begin(), s.end());
    return out;
}

TEST(PeopleReference, StorageKeysMatchUtilCrypto) {
    // Kit hasher numbering of the oracle: 1 Blake2_128Concat. (The statement allowance lives
    // under a plain, unhashed key; the stand-in tests write and read it.)
    const std::vector<std::string> names = {"a", "alice", "alice.1234", std::string(32, 'z'),
                                            std::string(70, 'q')};
    std::mt19937 rng(11);
    const auto account = random_array<32>(rng);
    json cases = json::array();
    for (const auto& n : names) {
        // Each name adds two cases, owner then info; the checks below use expected in that same
        // order through i++.
        cases.push_back({{"pallet", "Resources"},
                         {"item", "UsernameOwnerOf"},
                         {"keys", {{1, "0x" + hex(compact_prefixed(n))}}}});
        cases.push_back({{"pallet", "Identity"},
                         {"item", "UsernameInfoOf"},
                         {"keys", {{1, "0x" + hex(compact_prefixed(n))}}}});
    }
    cases.push_back(
        {{"pallet", "Resources"}, {"item", "Consumers"}, {"keys", {{1, "0x" + hex(account)}}}});
    // Sudo Key has no map key, so its storage key is just twox_128("Sudo") followed by
    // twox_128("Key"), rebuilt by hand below.
    cases.push_back({{"pallet", "Sudo"}, {"item", "Key"}, {"keys", json::array()}});
    const auto expected = velmora_test::oracle("storage_keys", {{"cases", cases}});
    ASSERT_EQ(expected.size(), cases.size());

    std::size_t i = 0;
    for (const auto& n : names) {
        SCOPED_TRACE(n);
        EXPECT_EQ("0x" + hex(id::username_owner_of_key(text_bytes(n))), expected[i++]);
        EXPECT_EQ("0x" + hex(id::username_info_of_key(text_bytes(n))), expected[i++]);
    }
    EXPECT_EQ("0x" + hex(id::consumers_key(account)), expected[i++]);
    Bytes sudo_key;
    for (std::string_view part : {"Sudo", "Key"}) {
        const auto h = velmora_encoding::twox_128(text_bytes(part));
        sudo_key.insert(sudo_key.end(), h.begin(), h.end());
    }
    EXPECT_EQ("0x" + hex(sudo_key), expected[i]);
    // The fixed literal catches a change that the oracle and twox_128 would share.
    EXPECT_EQ("0x" + hex(sudo_key),
              "0x5c0d1176a568c1f92944340dbfed9e9c530ebca703c85910e7164cb7d1c9e47b");
}

TEST(PeopleReference, ConsumerRecordsEncodedByPolkadotTypesDecode) {
    std::mt19937 rng(12);
    struct Case {
        std::optional<std::string> full;
        std::string lite;
        std::optional<std::pair<std::array<std::uint8_t, 32>, std::uint64_t>> person;
    };
    // The cases cover an absent full name with lite credibility, empty names, a 64-byte full name
    // and a 300-byte lite name (both in two-byte compact mode), a UTF-8 lite name, and timestamps
    // of 0 and the u64 maximum.
    const std::vector<Case> cases = {
        {std::nullopt, "alice", std::nullopt},
        {"alice.1234", "alice", std::make_pair(random_array<32>(rng), 1700000000000ull)},
        {"", "", std::make_pair(random_array<32>(rng), ~0ull)},
        {std::string(64, 'n'), "\xc3\xa9t\xc3\xa9", std::nullopt},
        {"x", std::string(300, 'l'), std::make_pair(random_array<32>(rng), 0ull)},
    };
    // Random identifier keys are kept so that the decoded key can be compared.
    std::vector<std::array<std::uint8_t, 65>> keys;
    json input = json::array();
    for (const auto& c : cases) {
        keys.push_back(random_array<65>(rng));
        json cred = nullptr;
        if (c.person)
            cred = {{"id", hex(c.person->first)}, {"timestamp", std::to_string(c.person->second)}};
        input.push_back({{"identifierKey", hex(keys.back())},
                         {"fullUsername", c.full ? json(*c.full) : json(nullptr)},
                         {"liteUsername", c.lite},
                         {"credibility", cred}});
    }
    const auto encoded = velmora_test::oracle("people", {{"consumers", input}})["consumers"];
    ASSERT_EQ(encoded.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const auto bytes = velmora_test::unhex(encoded[i].get<std::string>());
        auto info = id::decode_consumer_info(bytes);
        ASSERT_TRUE(info) << info.error().message();
        EXPECT_EQ(info->identifier_key, keys[i]);
        EXPECT_EQ(info->full_username, cases[i].full);
        EXPECT_EQ(info->lite_username, cases[i].lite);
        if (cases[i].person) {
            ASSERT_TRUE(std::holds_alternative<id::CredibilityPerson>(info->credibility));
            const auto& p = std::get<id::CredibilityPerson>(info->credibility);
            EXPECT_EQ(p.id, cases[i].person->first);
            EXPECT_EQ(p.timestamp, cases[i].person->second);
        } else {
            EXPECT_TRUE(std::holds_alternative<id::CredibilityLite>(info->credibility));
        }
        // Cut anywhere inside the record: an InvalidResponse, never a crash or a value.
        for (std::size_t n = 0; n < bytes.size(); ++n) {
            auto cut = id::decode_consumer_info(std::span(bytes).first(n));
            ASSERT_FALSE(cut) << n;
            EXPECT_EQ(cut.error().kind(), id::IdentityError::Kind::InvalidResponse);
        }
    }
    // A bad option tag written over the encoder's own.
    auto bad = velmora_test::unhex(encoded[1].get<std::string>());
    // Offset 65 is the Option tag just after the 65-byte identifier key; case 1 has a full name
    // there.
    bad[65] = 0x05;
    EXPECT_EQ(id::decode_consumer_info(bad).error().message(),
              "invalid response: unknown Option tag 0x05 for full_username");
}

TEST(PeopleReference, RegistrationPayloadsMatchPolkadotTypes) {
    std::mt19937 rng(13);
    // The cases include an empty username and an 82-byte one with a dot suffix.
    const std::vector<std::string> usernames = {"alice.1234", "bob", "",
                                                std::string(80, 'u') + ".9"};
    json attest = json::array(), resources = json::array(), lite = json::array();
    std::vector<Bytes> ours_attest, ours_resources, ours_lite;
    for (std::size_t i = 0; i < usernames.size(); ++i) {
        const auto candidate = random_array<32>(rng);
        const auto sig = random_array<64>(rng);
        const auto ring = random_array<32>(rng);
        const auto proof = random_array<96>(rng);
        const auto csig = random_array<64>(rng);
        const auto ikey = random_array<65>(rng);
        const auto attester = random_array<32>(rng);
        // The extra payload is i * 40 bytes of value i, and it is passed only for odd i, so both
        // the Some and None encodings are checked.
        Bytes extra(i * 40, static_cast<std::uint8_t>(i));
        const bool with_extra = i % 2 == 1;
        ours_attest.push_back(reg::encode_people_lite_attest_args(
            candidate, sig, ring, proof, csig, ikey, usernames[i],
            with_extra ? std::optional<std::span<const std::uint8_t>>(extra) : std::nullopt));
        attest.push_back({{"candidate", hex(candidate)},
                          {"candidateSignature", hex(sig)},
                          {"ringVrfKey", hex(ring)},
                          {"proofOfOwnership", hex(proof)},
                          {"consumerRegistrationSignature", hex(csig)},
                          {"identifierKey", hex(ikey)},
                          {"username", usernames[i]},
                          {"extraPayload", with_extra ? json(hex(extra)) : json(nullptr)}});
        ours_resources.push_back(
            reg::build_resources_signature_data(candidate, attester, ikey, usernames[i]));
        resources.push_back({{"candidate", hex(candidate)},
                             {"attester", hex(attester)},
                             {"identifierKey", hex(ikey)},
                             {"name", usernames[i].substr(0, usernames[i].find('.'))}});
        const auto l = reg::build_lite_person_signature_data(candidate, ring);
        // Copied into a vector so it can be hex-encoded like the others.
        ours_lite.emplace_back(l.begin(), l.end());
        lite.push_back({{"first", hex(candidate)}, {"second", hex(ring)}});
    }
    // One call answers all three arrays, which are read back by name.
    const auto expected = velmora_test::oracle(
        "people", {{"attest", attest}, {"resources", resources}, {"lite", lite}});
    for (std::size_t i = 0; i < usernames.size(); ++i) {
        SCOPED_TRACE(usernames[i]);
        EXPECT_EQ(hex(ours_attest[i]), expected["attest"][i]);
        EXPECT_EQ(hex(ours_resources[i]), expected["resources"][i]);
        EXPECT_EQ(hex(ours_lite[i]), expected["lite"][i]);
    }
}

}  // namespace
