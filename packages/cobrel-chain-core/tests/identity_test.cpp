// Identity resolution over a scripted transport: request texts, storage items per chain, reply
// readings and failure texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmora_chain_core/identity.hpp"
#include "velmora_encoding/identity.hpp"
#include "velmora_test/hex.hpp"

namespace {

using namespace velmora_chain_core;
using namespace velmora_chain_core::identity;
namespace enc = velmora_encoding::identity;

// Views the string's characters as bytes without copying; the view is valid only while the string
// lives.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A transport that records each request text in order and answers every call with the current
// reply, which a test may change between calls.
struct Scripted {
    std::vector<std::string> requests;
    std::string reply;
    Transport transport() {
        // The lambda captures this, so the Scripted object must outlive every transport it hands
        // out.
        return [this](std::string_view request) -> Result<std::string> {
            requests.emplace_back(request);
            return reply;
        };
    }
};

// The exact request text expected for a storage lookup: id 1, state_getStorage, and the key
// hex-encoded after 0x.
std::string storage_request(const std::vector<std::uint8_t>& key) {
    return R"({"id":1,"jsonrpc":"2.0","method":"state_getStorage","params":["0x)" +
           velmora_test::hex(key) + R"("]})";
}

TEST(ExtractStorageBytes, ReadsEveryReplyShape) {
    struct Case {
        std::string reply;
        std::string expected;  // "none", "bytes:<hex>" or the error text
    };
    // The table fixes these rules. A null result means no value, the 0x prefix is optional and hex
    // case is ignored. Odd-length hex fails, counting the prefix ("0xabc" is 5 chars). A
    // non-string result is echoed in the error. An error field wins even beside a result or when
    // null. A non-object reply counts as missing result.
    const std::vector<Case> cases = {
        {R"({"result":null})", "none"},
        {R"({"result":"0x"})", "bytes:"},
        {R"({"result":"0xABcd"})", "bytes:abcd"},
        {R"({"result":"abcd"})", "bytes:abcd"},
        {R"({"result":"0xabc"})", "invalid hex in state_getStorage response (5 chars)"},
        {R"({"result":5})", "unexpected result type in state_getStorage response: 5"},
        {R"({"result":{"a":[1]}})",
         R"(unexpected result type in state_getStorage response: {"a":[1]})"},
        {R"({"result":"0x00","error":{"code":1}})", R"(JSON-RPC error from node: {"code":1})"},
        {R"({"error":null})", "JSON-RPC error from node: null"},
        {R"({"jsonrpc":"2.0"})", "JSON-RPC response missing 'result' field"},
        {R"([1,2])", "JSON-RPC response missing 'result' field"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        auto r = extract_storage_bytes(c.reply);
        // Folds each result into one text so it compares against the expected column: the error
        // message, "none" for an absent value, or "bytes:" plus hex.
        std::string got = !r ? r.error() : !*r ? "none" : "bytes:" + velmora_test::hex(**r);
        EXPECT_EQ(got, c.expected);
    }
    // Non-JSON input fails at parsing; only the message prefix is fixed, and the parser's detail
    // follows it.
    auto html = extract_storage_bytes("<html>");
    ASSERT_FALSE(html);
    EXPECT_TRUE(html.error().starts_with("failed to parse JSON-RPC response: ")) << html.error();
    // Nesting is bounded before the tree parser sees it.
    auto deep = extract_storage_bytes(std::string(100000, '[') + std::string(100000, ']'));
    ASSERT_FALSE(deep);
    EXPECT_TRUE(deep.error().starts_with("failed to parse JSON-RPC response: ")) << deep.error();
}

TEST(ResolveUsername, KeysPerChainAndDecoding) {
    Scripted node;
    // Forty bytes of 0x22 are stored, and the result shows 32 of them as 64 '2' characters, so
    // extra trailing bytes are not an error.
    std::vector<std::uint8_t> owner(40, 0x22);
    node.reply = R"({"result":"0x)" + velmora_test::hex(owner) + R"("})";

    // The mixed-case name "Alice.1234" is keyed as "alice.1234", so names are lowercased before
    // the storage key is built.
    auto r = resolve_username_with("Alice.1234", ChainId::PaseoPeopleNext, node.transport());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "0x" + std::string(64, '2'));
    // PaseoPeopleNext looks the name up through the UsernameOwnerOf key, while PolkadotPeople
    // below uses the UsernameInfoOf key for the same name.
    EXPECT_EQ(node.requests.back(),
              storage_request(enc::username_owner_of_key(bytes_of("alice.1234"))));

    r = resolve_username_with("alice.1234", ChainId::PolkadotPeople, node.transport());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(node.requests.back(),
              storage_request(enc::username_info_of_key(bytes_of("alice.1234"))));

    // Both a null value and an empty "0x" value resolve to no owner rather than to an error.
    node.reply = R"({"result":null})";
    EXPECT_EQ(resolve_username_with("bob", ChainId::PaseoPeopleNext, node.transport()).value(),
              std::nullopt);
    node.reply = R"({"result":"0x"})";
    EXPECT_EQ(resolve_username_with("bob", ChainId::PaseoPeopleNext, node.transport()).value(),
              std::nullopt);
    // Two bytes are too short for a 32-byte owner, so decoding fails and names both lengths.
    node.reply = R"({"result":"0x0102"})";
    EXPECT_EQ(resolve_username_with("bob", ChainId::PaseoPeopleNext, node.transport()).error(),
              "invalid response: UsernameOwnerOf truncated: expected 32 bytes, got 2");

    // Count of requests so far; the three failures below must be caught before anything is sent,
    // which the count check after them proves.
    const auto sent = node.requests.size();
    EXPECT_EQ(resolve_username_with("a_b", ChainId::PaseoPeopleNext, node.transport()).error(),
              "username contains invalid character: '_'");
    EXPECT_EQ(resolve_username_with("bob", ChainId::Polkadot, node.transport()).error(),
              "resolve_username is not supported for chain Polkadot; only PaseoPeopleNext and "
              "PolkadotPeople are supported");
    // The missing-endpoint error comes before the underscore in "a_b" is checked, so the endpoint
    // check runs first.
    EXPECT_EQ(resolve_username("a_b", ChainId::Polkadot).error(),
              "no HTTP endpoint configured for chain Polkadot; use resolve_username_with() to "
              "supply a custom transport");
    EXPECT_EQ(node.requests.size(), sent);

    // A transport's own error is returned unchanged, with no prefix added.
    auto failing = [](std::string_view) -> Result<std::string> {
        return std::unexpected(std::string("transport says no"));
    };
    EXPECT_EQ(resolve_username_with("bob", ChainId::PaseoPeopleNext, failing).error(),
              "transport says no");
}

TEST(ResolveIdentity, AccountTextAndRecord) {
    Scripted node;
    node.reply = R"({"result":null})";
    const std::string account(64, 'a');
    EXPECT_EQ(resolve_identity_with("0x" + account, node.transport()).value(), std::nullopt);
    // The expected key is built from 32 bytes of 0xaa, the bytes that 64 'a' characters decode to,
    // with or without the 0x prefix.
    enc::AccountId id;
    id.fill(0xaa);
    EXPECT_EQ(node.requests.back(), storage_request(enc::consumers_key(id)));
    // 62 characters decode to 31 bytes, and the length error counts bytes rather than characters.
    EXPECT_EQ(resolve_identity_with(std::string(62, 'a'), node.transport()).error(),
              "account_id must be 32 bytes (64 hex chars), got 31 bytes");
    // Odd-length hex is rejected, and the input is quoted as given, prefix included.
    EXPECT_EQ(resolve_identity_with("0xabc", node.transport()).error(),
              "invalid hex account_id: 0xabc");
    // Unlike username lookup, an empty "0x" value is an error here, while the null reply above
    // gave no identity.
    node.reply = R"({"result":"0x"})";
    EXPECT_EQ(resolve_identity_with(account, node.transport()).error(),
              "invalid response: empty data \u2014 storage slot absent");
    EXPECT_EQ(resolve_identity(account, ChainId::Paseo).error(),
              "no HTTP endpoint configured for chain Paseo; use resolve_identity_with() to "
              "supply a custom transport");
}

TEST(EndpointFailures, Formatting) {
    // With no failures the message is the bare prefix; otherwise a colon follows and the failures
    // are joined with "; " in the order given.
    EXPECT_EQ(format_endpoint_failures({}), "all RPC endpoints failed for identity resolution");
    EXPECT_EQ(format_endpoint_failures({"a request error: x", "b read error: y"}),
              "all RPC endpoints failed for identity resolution: a request error: x; b read "
              "error: y");
    // An empty endpoint list tries nothing and returns the bare message.
    EXPECT_EQ(http_transport({}, "{}").error(), "all RPC endpoints failed for identity resolution");
}

}  // namespace
