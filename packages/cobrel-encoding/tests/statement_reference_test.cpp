/*
 * Cross-checks the statement encoder and decoder against a JavaScript reference oracle in both
 * dialects. The first test builds a grid of write cases and encodes each with a signature that
 * depends on the payload. It then sends the field lists and our bytes to the oracle in one request
 * per dialect, checking three things per case. The second test has the oracle write varied field
 * lists and checks what the decoder keeps of each. Every random value comes from a fixed-seed
 * generator, so each request is the same on every run.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "velmora_blake2b/blake2b.hpp"
#include "velmora_encoding/statement_store.hpp"
#include "velmora_test/hex.hpp"
#include "velmora_test/oracle.hpp"

// Statements against @polkadot/types over a registry of the statement's field types (see
// tests/reference/ops/statement.mjs): what we write decodes there to the fields we meant, is the
// very encoding it makes of them, and was signed over its payload; what it writes we read back.

// Its own namespace: the test files of an executable are compiled together in batches.
namespace statement_reference_test {

namespace {

using Bytes = std::vector<std::uint8_t>;
using nlohmann::json;
using velmora_test::hex;
namespace ss = velmora_encoding::statement_store;

// Fills 32 bytes from the generator, keeping only the low byte of each draw.
ss::Bytes32 random32(std::mt19937& rng) {
    ss::Bytes32 out;
    for (auto& x : out)
        x = static_cast<std::uint8_t>(rng());
    return out;
}

Bytes random_bytes(std::mt19937& rng, std::size_t n) {
    Bytes b(n);
    for (auto& x : b)
        x = static_cast<std::uint8_t>(rng());
    return b;
}

// Gives the dialect name the oracle expects in its request.
const char* dialect_name(bool priority_dialect) {
    return priority_dialect ? "priority" : "expiry";
}

// Describes one statement to write: which encoder to call and the inputs it gets. An absent key or
// channel, and empty data, leave that field out of the statement.
struct WriteCase {
    bool priority_dialect;
    bool through_expiry_api;  // encode_statement_with_expiry with a caller's expiry
    std::uint64_t unix_seconds;
    std::uint32_t priority;
    std::uint64_t expiry;  // for through_expiry_api
    std::optional<ss::Bytes32> key, channel;
    std::vector<ss::Topic> topics;
    Bytes data;
};

// Computes the 64-bit value expected in field 2 of the expiry dialect. Through the expiry API it
// is the caller's expiry. Otherwise the high half is the low 32 bits of unix_seconds + 3600 and
// the low half is the priority. With unix_seconds = 0xffffffff - 1000 the sum is 2^32 + 2599, so
// the high half is 2599.
std::uint64_t field2_expiry(const WriteCase& c) {
    if (c.through_expiry_api) return c.expiry;
    const std::uint64_t high = (c.unix_seconds + 3600) & 0xffffffffu;
    return (high << 32) | c.priority;
}

// Builds the oracle's field list in the order the encoder writes fields: proof, decryption key,
// priority or expiry, channel, topics numbered from 1, then data. The expiry goes as a decimal
// string so all 64 bits arrive exactly.
json fields_of(const WriteCase& c, const ss::Bytes32& signer, const ss::Signature& sig) {
    json f = json::array();
    f.push_back(
        {{"type", "Proof"}, {"kind", "Sr25519"}, {"signature", hex(sig)}, {"signer", hex(signer)}});
    if (c.key) f.push_back({{"type", "DecryptionKey"}, {"value", hex(*c.key)}});
    if (c.priority_dialect) {
        f.push_back({{"type", "Priority"}, {"value", c.priority}});
    } else {
        f.push_back({{"type", "Expiry"}, {"value", std::to_string(field2_expiry(c))}});
    }
    if (c.channel) f.push_back({{"type", "Channel"}, {"value", hex(*c.channel)}});
    for (std::size_t i = 0; i < c.topics.size(); ++i) {
        f.push_back({{"type", "Topic" + std::to_string(i + 1)}, {"value", hex(c.topics[i])}});
    }
    if (!c.data.empty()) f.push_back({{"type", "Data"}, {"value", hex(c.data)}});
    return f;
}

TEST(StatementReference, WrittenStatementsMatchPolkadotTypes) {
    std::mt19937 rng(102);
    const ss::Bytes32 signer = random32(rng);
    // A size of 0 writes no data field, 63 and 64 sit either side of the one-byte compact length
    // limit, and 65536 is the largest size allowed.
    const std::vector<std::size_t> data_sizes = {0, 2, 63, 64, 300, 65536};

    std::vector<WriteCase> cases;
    std::size_t n = 0;
    for (bool priority_dialect : {true, false}) {
        for (bool through_expiry_api : {false, true}) {
            // Expiry-API statements are checked only under the expiry dialect. This leaves 20
            // priority cases and 40 expiry cases, each group being 5 topic counts times 4 option
            // sets.
            if (priority_dialect && through_expiry_api) continue;
            for (std::size_t topics = 0; topics <= 4; ++topics) {
                for (int opt = 0; opt < 4; ++opt) {
                    WriteCase c;
                    c.priority_dialect = priority_dialect;
                    c.through_expiry_api = through_expiry_api;
                    // Every third case puts unix_seconds within 1000 of 2^32, so the added hour
                    // wraps the high half. Odd cases use the largest priority.
                    c.unix_seconds = n % 3 == 0 ? 0xffffffffull - 1000 : 1'765'000'000 + n;
                    c.priority = n % 2 ? 0xffffffffu : static_cast<std::uint32_t>(rng());
                    c.expiry = (static_cast<std::uint64_t>(rng()) << 32) | rng();
                    // Bit 0 of opt adds a key and bit 1 adds a channel, so the four values cover
                    // every combination.
                    if (opt & 1) c.key = random32(rng);
                    if (opt & 2) c.channel = random32(rng);
                    for (std::size_t i = 0; i < topics; ++i)
                        c.topics.push_back(random32(rng));
                    c.data = random_bytes(rng, data_sizes[n % data_sizes.size()]);
                    cases.push_back(std::move(c));
                    ++n;
                }
            }
        }
    }

    // The dialect is set for a whole oracle request, so there is one call per dialect. group,
    // written, signed_payloads and fields share one index per case.
    for (bool priority_dialect : {true, false}) {
        std::vector<const WriteCase*> group;
        std::vector<Bytes> written, signed_payloads;
        std::vector<ss::Signature> signatures;
        json fields = json::array();
        for (const auto& c : cases) {
            if (c.priority_dialect != priority_dialect) continue;
            // A signature that depends on the payload, so a wrong payload shows.
            Bytes seen;
            ss::Signature sig{};
            // The signature is the 64-byte BLAKE2b hash of the payload, and seen keeps the payload
            // itself. Both are captured by reference and read after the encoder returns, which is
            // why they are declared inside the loop.
            const ss::SignFn sign = [&](std::span<const std::uint8_t> payload) {
                seen.assign(payload.begin(), payload.end());
                velmora_blake2b::blake2b(sig, {}, payload);
                return sig;
            };
            auto bytes = c.through_expiry_api
                             ? ss::encode_statement_with_expiry(c.key, c.channel, c.expiry,
                                                                c.topics, c.data, signer, sign)
                             : ss::encode_statement_with_dialect(c.priority_dialect, c.unix_seconds,
                                                                 c.key, c.channel, c.priority,
                                                                 c.topics, c.data, signer, sign);
            ASSERT_TRUE(bytes.has_value()) << bytes.error();
            // Pointers into cases stay valid because cases is not changed once built.
            group.push_back(&c);
            written.push_back(*bytes);
            signed_payloads.push_back(seen);
            fields.push_back(fields_of(c, signer, sig));
        }

        json ours = json::array();
        for (const auto& w : written)
            ours.push_back(hex(w));
        // The oracle encodes our field lists into statements, along with the payloads it would
        // sign, and decodes our bytes back into field lists.
        const auto result = velmora_test::oracle(
            "statement",
            {{"dialect", dialect_name(priority_dialect)}, {"encode", fields}, {"decode", ours}});
        ASSERT_EQ(result["encoded"].size(), group.size());
        ASSERT_EQ(result["decoded"].size(), group.size());

        for (std::size_t i = 0; i < group.size(); ++i) {
            const auto& c = *group[i];
            const std::string label = std::string(dialect_name(priority_dialect)) +
                                      (c.through_expiry_api ? " (expiry api)" : "") + ", " +
                                      std::to_string(c.topics.size()) + " topics, key " +
                                      (c.key ? "yes" : "no") + ", channel " +
                                      (c.channel ? "yes" : "no") + ", data " +
                                      std::to_string(c.data.size());
            // Our bytes must decode to the intended fields, and the oracle's encoding of those
            // fields must equal our bytes. The payload it signs must also be the one our signing
            // function saw.
            EXPECT_EQ(result["decoded"][i], fields[i]) << label;
            EXPECT_EQ(result["encoded"][i]["statement"], hex(written[i])) << label;
            EXPECT_EQ(result["encoded"][i]["payload"], hex(signed_payloads[i])) << label;
        }
    }
}

// The reader against statements @polkadot/types writes: every proof kind, any field order,
// repeated fields.
TEST(StatementReference, ReadsStatementsPolkadotTypesWrites) {
    std::mt19937 rng(7);
    auto h32 = [&] { return hex(random32(rng)); };

    for (bool priority_dialect : {true, false}) {
        std::vector<json> lists;
        // Builds field 2 for the current dialect. In the expiry dialect prio fills the low 32 bits
        // and high fills the top 32.
        const auto field2 = [&](std::uint32_t prio, std::uint32_t high) -> json {
            if (priority_dialect) return {{"type", "Priority"}, {"value", prio}};
            const std::uint64_t v = (static_cast<std::uint64_t>(high) << 32) | prio;
            return {{"type", "Expiry"}, {"value", std::to_string(v)}};
        };
        // Signature and signer sizes differ by kind: 64 and 32 bytes for Sr25519 and Ed25519, and
        // 65 and 33 for secp256k1. The on-chain proof carries two 32-byte values and the largest
        // 64-bit event value.
        const std::vector<json> proofs = {
            {{"type", "Proof"},
             {"kind", "Sr25519"},
             {"signature", hex(random_bytes(rng, 64))},
             {"signer", h32()}},
            {{"type", "Proof"},
             {"kind", "Ed25519"},
             {"signature", hex(random_bytes(rng, 64))},
             {"signer", h32()}},
            {{"type", "Proof"},
             {"kind", "Secp256k1Ecdsa"},
             {"signature", hex(random_bytes(rng, 65))},
             {"signer", hex(random_bytes(rng, 33))}},
            {{"type", "Proof"},
             {"kind", "OnChain"},
             {"who", h32()},
             {"blockHash", h32()},
             {"event", "18446744073709551615"}},
        };
        // Four proof kinds times five topic counts give 20 lists. A key is added on odd counts and
        // a channel unless the count is 2. Data is 65536 bytes when (k + topics) % 3 == 0,
        // otherwise 5 bytes per topic. For k = 1 with no topics the size is 0, so that list has no
        // data field.
        for (std::size_t k = 0; k < proofs.size(); ++k) {
            for (std::size_t topics = 0; topics <= 4; ++topics) {
                json list = json::array({proofs[k]});
                if (topics % 2) list.push_back({{"type", "DecryptionKey"}, {"value", h32()}});
                list.push_back(field2(static_cast<std::uint32_t>(rng()), 0xffffffffu));
                if (topics != 2) list.push_back({{"type", "Channel"}, {"value", h32()}});
                for (std::size_t i = 0; i < topics; ++i) {
                    list.push_back({{"type", "Topic" + std::to_string(i + 1)}, {"value", h32()}});
                }
                const std::size_t data = (k + topics) % 3 == 0 ? 65536 : topics * 5;
                if (data)
                    list.push_back({{"type", "Data"}, {"value", hex(random_bytes(rng, data))}});
                lists.push_back(list);
            }
        }
        // No proof at all; then fields out of order, repeated, and more than four topics.
        lists.push_back(json::array({field2(5, 1)}));
        lists.push_back(json::array());
        lists.push_back(json::array({
            {{"type", "Data"}, {"value", "0102"}},
            {{"type", "Topic3"}, {"value", h32()}},
            {{"type", "Channel"}, {"value", h32()}},
            field2(1, 2),
            proofs[0],
            {{"type", "Topic1"}, {"value", h32()}},
            {{"type", "Channel"}, {"value", h32()}},
            {{"type", "Topic4"}, {"value", h32()}},
            {{"type", "Topic2"}, {"value", h32()}},
            {{"type", "Topic1"}, {"value", h32()}},
            proofs[3],
            {{"type", "Data"}, {"value", "03"}},
            field2(0xdeadbeef, 3),
        }));

        const auto result = velmora_test::oracle(
            "statement", {{"dialect", dialect_name(priority_dialect)}, {"encode", lists}});
        ASSERT_EQ(result["encoded"].size(), lists.size());

        for (std::size_t i = 0; i < lists.size(); ++i) {
            // What the reader keeps of each field.
            ss::Statement expected;
            std::size_t proofs = 0;
            for (const auto& f : lists[i]) {
                const std::string type = f["type"];
                const auto v = [&](const char* name) {
                    return velmora_test::unhex(f[name].get<std::string>());
                };
                const auto a32 = [&](const char* name) {
                    ss::Bytes32 out;
                    const auto b = v(name);
                    std::copy(b.begin(), b.end(), out.begin());
                    return out;
                };
                if (type == "Proof") {
                    ++proofs;
                    const std::string kind = f["kind"];
                    // Only Sr25519 and Ed25519 proofs give a signature and signer, and a later
                    // proof of another kind clears them.
                    if (kind == "Sr25519" || kind == "Ed25519") {
                        ss::Signature s;
                        const auto b = v("signature");
                        std::copy(b.begin(), b.end(), s.begin());
                        expected.signature = s;
                        expected.signer = a32("signer");
                    } else {
                        // An on-chain account or a secp256k1 key is no signer of ours.
                        expected.signature.reset();
                        expected.signer.reset();
                    }
                } else if (type == "DecryptionKey") {
                    expected.decryption_key = a32("value");
                } else if (type == "Priority") {
                    expected.priority = f["value"].get<std::uint32_t>();
                } else if (type == "Expiry") {
                    // The expiry arrives as a decimal string, and its high half is dropped.
                    expected.priority = static_cast<std::uint32_t>(
                        std::stoull(f["value"].get<std::string>()) & 0xffffffffu);
                } else if (type == "Channel") {
                    expected.channel = a32("value");
                } else if (type.starts_with("Topic")) {
                    expected.topics.push_back(a32("value"));
                } else if (type == "Data") {
                    expected.data = v("value");
                }
            }
            // With two or more proofs the reader keeps no signer, whatever their kinds or order.
            if (proofs > 1) {
                expected.signature.reset();
                expected.signer.reset();
            }
            const auto bytes =
                velmora_test::unhex(result["encoded"][i]["statement"].get<std::string>());
            // Decodes the oracle's own encoding with the same dialect it was written in.
            auto st = ss::decode_statement_with_dialect(bytes, priority_dialect);
            ASSERT_TRUE(st.has_value()) << i << ": " << st.error();
            EXPECT_EQ(*st, expected) << dialect_name(priority_dialect) << " case " << i << ": "
                                     << lists[i].dump().substr(0, 200);
        }
    }
}

}  // namespace

}  // namespace statement_reference_test
