// What a reader of secret-bearing files leaves in memory it frees, measured by watching every
// block this process frees: no copy of the text, whether it was read or refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmora_jsonrpc/jsonrpc.hpp"
#include "velmora_test/heap_peak.hpp"

namespace {

namespace rpc = velmora_jsonrpc;

TEST(JsonRpcReaderMemory, NoCopyOfASecretOutlivesTheReader) {
    // Words that stand in the texts below and nowhere else.
    const std::string secret = "quartz bulb wood";
    struct Case {
        std::string text;
        bool reads;
    };
    const std::vector<Case> cases = {
        {"{\"mnemonic\":\"" + secret + " about\"}", true},
        {"\xEF\xBB\xBF{\"mnemonic\": \"" + secret + " about\"}\n", true},
        // A paste across lines: a raw line break in the string.
        {"{\"mnemonic\":\"" + secret + "\nabout\"}", false},
        {"{\"mnemonic\":\"" + secret + " about\"", false},
        {"{\"mnemonic\":\"" + secret + " about", false},
        {"{\"mnemonic\":\"" + secret + "\\q\"}", false},
        {"{\"mnemonic\":\"" + secret + std::string(1 << 20, 'w') + "\n\"}", false},
        {"{\"mnemonic\":\"" + secret + "\", \"n\": 18446744073709551616}", false},
    };
    for (const auto& c : cases) {
        const auto freed = velmora_test::freed_blocks_holding(secret, [&] {
            rpc::Reader reader{rpc::Reader::ForSecrets{}};
            auto read = reader.read_located(c.text);
            EXPECT_EQ(read.has_value(), c.reads);
            if (!read) {
                EXPECT_EQ(read.error().message().find("bulb"), std::string::npos);
            }
            // A larger text next makes the reader grow its buffers: the old ones go wiped.
            EXPECT_TRUE(reader.read_located("[\"" + std::string(3 << 20, 'x') + "\"]"));
        });
        EXPECT_EQ(freed, 0u) << c.text.substr(0, 60);
    }
}

}  // namespace
