// Text in third-generation records is in Unicode normalization form C: readers refuse other
// forms, and what we publish is written in NFC whatever form the caller's text had.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "v3_support.hpp"
#include "velmora_crypto/v3/dm.hpp"
#include "velmora_crypto/v3/identity.hpp"
#include "velmora_crypto/v3/message.hpp"
#include "velmora_crypto/v3/storage.hpp"

namespace velmora_crypto {
namespace {

using test::Bytes;
using namespace v3;

const std::string kRefusal =
    "invalid dCBOR encoding: a CBOR string was not encoded in Unicode Canonical Normalization "
    "Form C";

// The bytes with the first text string equal to `text` (at least 3 bytes, under 24) rewritten
// in place: its last three bytes become "e" and a combining acute accent, a decomposed letter
// of the same length, so only the text's form is wrong.
Bytes decompose(Bytes bytes, const std::string& text) {
    Bytes needle{static_cast<std::uint8_t>(0x60 + text.size())};
    needle.insert(needle.end(), text.begin(), text.end());
    const auto at = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end());
    if (at == bytes.end())
        ADD_FAILURE() << text << " not found";
    else
        std::copy_n("e\xcc\x81", 3, at + static_cast<std::ptrdiff_t>(text.size()) - 2);
    return bytes;
}

TEST(RecordText, EveryRecordReaderRefusesTextNotInNfc) {
    test::SessionPair pair;
    auto init =
        pair.a.start_dm_fanout(pair.bob.record, std::vector<std::string>{"bob-tablet-1"}, 7, 8);
    ASSERT_TRUE(init);
    auto message = pair.a.encrypt_dm_fanout(pair.bob.record.xid, test::text_bytes("hi"), 7, 8);
    ASSERT_TRUE(message);
    const auto stored = pair.a.export_dm_sessions().front().state;

    struct Case {
        const char* name;
        Bytes good;
        std::string text;
        std::function<std::optional<std::string>(const Bytes&)> read;  // the error, if any
    };
    auto error_of = [](const auto& r) -> std::optional<std::string> {
        if (r) return std::nullopt;
        return r.error().message();
    };
    const std::vector<Case> cases = {
        {"identity username", pair.bob.record.to_cbor_data(), "bob",
         [&](const Bytes& b) { return error_of(identity::ChatIdentityRecord::from_cbor_data(b)); }},
        {"dm init sender device", (*init)[0].payload, "alice-laptop",
         [&](const Bytes& b) { return error_of(dm::DmInitRecord::from_cbor_data(b)); }},
        {"dm message sender device", message->front().payload, "alice-laptop",
         [&](const Bytes& b) { return error_of(message::DmMessageRecord::from_cbor_data(b)); }},
        {"stored session local device", stored, "alice-laptop",
         [&](const Bytes& b) { return error_of(storage::decode_dm_session_state(b)); }},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.read(c.good), std::nullopt) << c.name;
        EXPECT_EQ(c.read(decompose(c.good, c.text)), kRefusal) << c.name;
    }
}

TEST(RecordText, AUsernameGivenDecomposedIsPublishedComposedAndStillVerifies) {
    // "José" with the accent as a separate mark, as some keyboards produce it.
    const std::string decomposed = "Jose\xcc\x81";
    const std::string composed = "Jos\xc3\xa9";
    auto id = test::make_identity(decomposed, {test::make_device_secrets("j", "j-phone", {})});
    const Bytes published = id.record.to_cbor_data();
    const auto account = id.account_id();
    auto parsed = identity::parse_identity_response(published, account);
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_EQ(parsed->username, composed);
    // The binding's payload and both signatures cover the composed form, as any reader sees it.
    EXPECT_EQ(parsed->to_cbor_data(), published);
    EXPECT_EQ(identity::account_binding_payload(composed, parsed->account_id, parsed->xid,
                                                parsed->signing_public_key),
              parsed->account_binding.payload);
}

}  // namespace
}  // namespace velmora_crypto
