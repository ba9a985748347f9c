// Peak heap use of every reader of outside JSON on a large hostile text: a few times the text
// (the reader's padded copy, index and string buffer), never a tree many times its size, and an
// error that quotes a few hundred bytes of it at most.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "quillon/statement_submit.hpp"
#include "velmora_chain_core/identity.hpp"
#include "velmora_coinage/state_file.hpp"
#include "velmora_substrate/rpc.hpp"
#include "velmora_test/heap_peak.hpp"

namespace {

// Eight MiB of empty objects, the shape that costs a tree the most per byte.
std::string empty_objects() {
    std::string out = "[{}";
    out.reserve(8 << 20);
    while (out.size() < (8 << 20) - 4)
        out += ",{}";
    return out + "]";
}

TEST(ReplyMemory, EveryReaderStaysWithinASmallMultipleOfItsText) {
    const std::string objects = empty_objects();
    const std::string reply = R"({"jsonrpc":"2.0","id":1,"result":)" + objects + "}";
    const std::string state = R"({"coins":)" + objects + R"(,"vouchers":[],"scanned_up_to":1})";
    struct Case {
        const char* name;
        const std::string& text;
        std::function<std::string(const std::string&)> read;  // the error text, or "" when none
    };
    const Case cases[] = {
        {"People-chain storage reply", reply,
         [](const std::string& t) {
             auto r = velmora_chain_core::identity::extract_storage_bytes(t);
             return r ? std::string() : r.error();
         }},
        {"Substrate reply", reply,
         [](const std::string& t) {
             auto r = velmora_substrate::parse_json_rpc_response(t);
             return r ? std::string() : r.error().message();
         }},
        {"statement-store submission reply", reply,
         [](const std::string& t) {
             return quillon::statement_submit_succeeded(t) ? "succeeded" : "";
         }},
        {"coin state file", state,
         [](const std::string& t) {
             auto r = velmora_coinage::read_recovery_result(t);
             return r ? std::string() : r.error();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        const auto peak = velmora_test::heap_peak_of([&] { error = c.read(c.text); });
        // The reader's own buffers come to about 15 times the text; a tree of it took 38.
        EXPECT_LT(peak, 20 * static_cast<std::int64_t>(c.text.size()) + (1 << 20));
        EXPECT_LT(error.size(), 400u) << error.substr(0, 400);
    }
}

}  // namespace
