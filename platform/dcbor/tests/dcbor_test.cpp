/*
 * Tests the codec against published vectors, a table of refused and accepted encodings, key
 * ordering, NFC on write, the depth limit, truncated and bit-flipped input, and the readers'
 * messages. Decoding is checked by its exact message, or by "ok".
 */
#include "velmora_dcbor/dcbor.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "velmora_test/hex.hpp"
#include "velmora_test/oracle.hpp"

namespace velmora_dcbor {
namespace {

using velmora_test::hex;
using velmora_test::unhex;

// Folds the result into one string, so that a table row can give a success and a failure the same
// way.
std::string decode_error(std::string_view hex_text, DecodeOptions options = {}) {
    const auto bytes = unhex(hex_text);
    auto v = decode(bytes, options);
    return v ? std::string("ok") : v.error();
}

// Plain JSON of the kinds the published examples print as values.
nlohmann::json to_json(const Value& v) {
    if (const auto* u = std::get_if<std::uint64_t>(&v.data)) return *u;
    if (const auto* n = std::get_if<Negative>(&v.data)) {
        // For n up to INT64_MAX, -1 - n fits in int64: n = INT64_MAX gives -2^63. Larger
        // magnitudes become null and are left out of the comparison below.
        if (n->n <= static_cast<std::uint64_t>(INT64_MAX))
            return -1 - static_cast<std::int64_t>(n->n);
        return nullptr;
    }
    if (const auto* t = std::get_if<std::string>(&v.data)) return *t;
    if (const auto* s = std::get_if<Simple>(&v.data)) {
        if (*s == Simple::Null) return nullptr;
        return *s == Simple::True;
    }
    if (const auto* a = std::get_if<Array>(&v.data)) {
        auto out = nlohmann::json::array();
        for (const auto& item : *a)
            out.push_back(to_json(item));
        return out;
    }
    if (const auto* m = std::get_if<Map>(&v.data)) {
        auto out = nlohmann::json::object();
        for (const auto& e : *m) {
            // Only text keys can become JSON object keys; entries with other keys are dropped.
            if (const auto* k = std::get_if<std::string>(&e.key.data)) out[*k] = to_json(e.value);
        }
        return out;
    }
    // Byte strings turn into the string "bytes", which is enough for rows whose printed values are
    // compared.
    return "bytes";
}

TEST(Dcbor, PublishedExamplesOfTheSubsetRoundTripAndTheRestAreRefused) {
    const auto root = velmora_test::shared_root();
    // A missing vector file fails the test; it does not skip it.
    if (!root) FAIL() << "published vectors not present";
    std::ifstream file(*root / "vectors/cbor/appendix_a.json");
    ASSERT_TRUE(file) << "appendix_a.json";
    const auto rows = nlohmann::json::parse(file);
    int accepted = 0;
    for (const auto& row : rows) {
        const std::string text = row["hex"];
        const auto bytes = unhex(text);
        // The first byte's top three bits are the major type, and f4, f5 and f6 are the three
        // accepted simple values.
        const std::uint8_t major = bytes[0] >> 5;
        const bool simple_ok = bytes[0] == 0xf4 || bytes[0] == 0xf5 || bytes[0] == 0xf6;
        auto v = decode(bytes);
        if (!row["roundtrip"].get<bool>()) {
            // Indefinite lengths and non-shortest floats.
            EXPECT_FALSE(v) << text;
            continue;
        }
        // Rows of majors 0 to 5 and the three simple values must decode and re-encode to the same
        // hex; every other row is a tag, a float or another simple value, and must give
        // kUnsupported.
        if ((major <= 5 || simple_ok)) {
            ASSERT_TRUE(v) << text << ": " << v.error();
            EXPECT_EQ(hex(encode(*v)), text);
            if (row.contains("decoded") && !row["decoded"].is_number_float() &&
                (major != 1 || bytes.size() < 9)) {
                EXPECT_EQ(to_json(*v), row["decoded"]) << text;
            }
            ++accepted;
        } else {
            ASSERT_FALSE(v) << text;
            EXPECT_EQ(v.error(), msg::kUnsupported) << text;
        }
    }
    // The number of rows in the vector file that fall inside the accepted subset.
    EXPECT_EQ(accepted, 37);
}

TEST(Dcbor, RefusesEveryNonCanonicalOrMalformedForm) {
    struct Case {
        const char* hex;
        std::string error;
    };
    // Some rows traced. a2 00 00 19 01 00 passes the count check (2 is at most 5 / 2), reads key 0
    // and value 0, then key 256 with no value after it, so kEarlyEnd. 80 01 02 is an empty array
    // followed by 2 extra bytes. 9b ff..ff claims 2^64 - 1 elements with none left. a3 00 00 01 01
    // 0c 02 has keys 0, 1 and 12 in ascending byte order.
    const std::vector<Case> cases = {
        {"", std::string(msg::kEarlyEnd)},
        {"1805", std::string(msg::kNonCanonical)},  // 5 in two bytes
        {"190005", std::string(msg::kNonCanonical)},
        {"1a0000ffff", std::string(msg::kNonCanonical)},
        {"1b00000000ffffffff", std::string(msg::kNonCanonical)},
        {"580100", std::string(msg::kNonCanonical)},      // 1-byte string, long length
        {"a119000c01", std::string(msg::kNonCanonical)},  // key 12 in three bytes
        {"a201000000", std::string(msg::kKeyOrder)},      // keys 1, 0
        {"a208000800", std::string(msg::kDuplicateKey)},  // key 8 twice
        {"a20000190100", std::string(msg::kEarlyEnd)},
        {"5f4101ff", std::string(msg::kIndefinite)},
        {"9f01ff", std::string(msg::kIndefinite)},
        {"bf0000ff", std::string(msg::kIndefinite)},
        {"0000", msg::extra_bytes(1)},
        {"800102", msg::extra_bytes(2)},
        {"62c0ae", std::string(msg::kInvalidUtf8)},      // overlong
        {"63eda080", std::string(msg::kInvalidUtf8)},    // surrogate
        {"64f4908080", std::string(msg::kInvalidUtf8)},  // past U+10FFFF
        {"61ff", std::string(msg::kInvalidUtf8)},
        {"6365cc81", std::string(msg::kNotNfc)},          // e + combining acute: NFD
        {"63e284ab", std::string(msg::kNotNfc)},          // angstrom sign: a singleton
        {"66e18480e185a1", std::string(msg::kNotNfc)},    // Hangul jamo that compose
        {"a16365cc8100", std::string(msg::kNotNfc)},      // a map key is text too
        {"8262c3a96365cc81", std::string(msg::kNotNfc)},  // the second element
        {"62c3a9", "ok"},                                 // precomposed e-acute
        {"62cc81", "ok"},                                 // a lone combining mark is NFC
        {"c100", std::string(msg::kUnsupported)},         // tag
        {"f93c00", std::string(msg::kUnsupported)},       // float
        {"f7", std::string(msg::kUnsupported)},           // undefined
        {"1c", std::string(msg::kUnsupported)},           // reserved
        {"5a00010000", std::string(msg::kEarlyEnd)},      // claims 65536 bytes
        {"9bffffffffffffffff", std::string(msg::kEarlyEnd)},
        {"bb0000000100000000", std::string(msg::kEarlyEnd)},
        {"5b0000000100000000010203", std::string(msg::kEarlyEnd)},  // 2^32 claimed, 3 present
        {"83010203", "ok"},
        {"a3000001010c02", "ok"},
        {"a2616101616202", "ok"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode_error(c.hex), c.error) << c.hex;
}

// Encoded keys: 0 is 00, 1 is 01, 24 is 18 18 and "a" is 61 61, so the output order is 0, 1, 24,
// "a". Key 0's value is 82 42 01 02 20: a two-element array holding the bytes 01 02 and
// negative(0), which is -1, written as 0x20.
TEST(Dcbor, EncoderSortsMapKeysByTheirEncodedBytes) {
    Map m;
    m.push_back(entry(24, Value::uint(1)));
    m.push_back(entry(1, Value::uint(2)));
    m.push_back(Entry{Value::text("a"), Value::uint(3)});
    m.push_back(entry(0, Value::array({Value::bytes(Bytes{1, 2}), Value::negative(0)})));
    const auto bytes = encode(Value::map(m));
    EXPECT_EQ(hex(bytes),
              "a400824201022001021818016161"
              "03");
    auto back = decode(bytes);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(encode(*back), bytes);
}

// The angstrom sign U+212B composes to U+00C5 (c3 85), and the jamo pair to U+AC00 (ea b0 80).
// Text already in NFC keeps its bytes.
TEST(Dcbor, EncoderWritesTextInNormalizationFormC) {
    struct Case {
        const char* name;
        std::string text;
        const char* hex;
    };
    const std::vector<Case> cases = {
        {"ascii", "device-1", "686465766963652d31"},
        {"decomposed e-acute", "e\xcc\x81", "62c3a9"},
        {"angstrom sign", "\xe2\x84\xab", "62c385"},
        {"Hangul jamo", "\xe1\x84\x80\xe1\x85\xa1", "63eab080"},
        {"already NFC", "gr\xc3\xbc\xc3\x9f", "666772c3bcc39f"},
    };
    for (const auto& c : cases) {
        const auto bytes = encode(Value::text(c.text));
        EXPECT_EQ(hex(bytes), c.hex) << c.name;
        EXPECT_TRUE(decode(bytes)) << c.name;
    }
    // Ill-formed UTF-8 is no text to normalize: written as it is, refused when read.
    const auto ill_formed = encode(Value::text("a\xff"));
    EXPECT_EQ(hex(ill_formed), "6261ff");
    EXPECT_EQ(decode(ill_formed).error(), msg::kInvalidUtf8);
    // Text keys are ordered by their written (normalized) bytes: the angstrom sign sorts after
    // U+00D0 as given but before it as written.
    Map m;
    m.push_back(Entry{Value::text("\xc3\x90"), Value::uint(1)});
    m.push_back(Entry{Value::text("\xe2\x84\xab"), Value::uint(2)});
    const auto bytes = encode(Value::map(m));
    // Both keys have the head 0x62; c3 85 is below c3 90, so the normalized angstrom key is
    // written first.
    EXPECT_EQ(hex(bytes), "a262c3850262c39001");
    EXPECT_TRUE(decode(bytes));
}

TEST(Dcbor, NestingStopsAtTheLimitWithoutRecursingFurther) {
    // 10000 nested arrays: refused at the limit, the stack never sees them all.
    std::vector<std::uint8_t> deep(10000, 0x81);
    deep.push_back(0x00);
    auto v = decode(deep);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error(), msg::kTooDeep);
    // Each a1 00 opens a map with key 0 whose value is the next map, so the depth grows by one
    // every two bytes.
    std::vector<std::uint8_t> maps;
    for (int i = 0; i < 5000; ++i) {
        maps.push_back(0xa1);
        maps.push_back(0x00);
    }
    maps.push_back(0x00);
    EXPECT_EQ(decode(maps).error(), msg::kTooDeep);

    // The limit itself: 32 nested arrays decode, 33 do not.
    std::vector<std::uint8_t> at_limit(31, 0x81);
    at_limit.push_back(0x80);
    EXPECT_TRUE(decode(at_limit));
    at_limit.insert(at_limit.begin(), 0x81);
    EXPECT_EQ(decode(at_limit).error(), msg::kTooDeep);
    EXPECT_TRUE(decode(at_limit, DecodeOptions{.max_depth = 40}));
}

TEST(Dcbor, TruncatedAndBitFlippedInputsNeverCrash) {
    Map m;
    m.push_back(entry(0, Value::bytes(Bytes(16, 7))));
    m.push_back(entry(1, Value::text("grüße")));
    m.push_back(entry(2, Value::array({Value::array({Value::bytes(Bytes{1}), Value::uint(300)})})));
    m.push_back(entry(3, Value::uint(1ULL << 40)));
    m.push_back(entry(4, Value::boolean(true)));
    const auto good = encode(Value::map(m));
    // Every strict prefix must fail, because the outer head a5 claims five entries that the prefix
    // does not hold.
    for (std::size_t cut = 0; cut < good.size(); ++cut) {
        auto v = decode(std::span(good).first(cut));
        EXPECT_FALSE(v) << "cut at " << cut;
    }
    for (std::size_t i = 0; i < good.size(); ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            auto bad = good;
            bad[i] ^= static_cast<std::uint8_t>(1 << bit);
            auto v = decode(bad);
            // Whatever decodes must be canonical: re-encoding gives the same bytes.
            if (v) {
                EXPECT_EQ(encode(*v), bad) << "byte " << i << " bit " << bit;
            }
        }
    }
}

// 2^32 fits u64 but not u32. Text is not bytes, a negative is the wrong type rather than out of
// range, key 9 is absent, and 255 is the largest value `as_u8` accepts.
TEST(Dcbor, ReadersNameTheFault) {
    Map m;
    m.push_back(entry(0, Value::uint(1ULL << 32)));
    m.push_back(entry(1, Value::text("x")));
    m.push_back(entry(2, Value::negative(4)));
    m.push_back(entry(3, Value::uint(255)));
    EXPECT_EQ(get_u32(m, 0).error(), msg::kOutOfRange);
    EXPECT_EQ(*get_u64(m, 0), 1ULL << 32);
    EXPECT_EQ(get_bytes(m, 1).error(), msg::kWrongType);
    EXPECT_EQ(*get_text(m, 1), "x");
    EXPECT_EQ(get_u64(m, 2).error(), msg::kWrongType);
    EXPECT_EQ(get_u64(m, 9).error(), msg::kMissingKey);
    EXPECT_EQ(*as_u8(*find(m, 3)), 255);
    EXPECT_EQ(as_map(*find(m, 3)).error(), msg::kWrongType);
}

}  // namespace
}  // namespace velmora_dcbor
