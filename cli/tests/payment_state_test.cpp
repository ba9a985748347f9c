// The payment scenario's state files: the counter's text form, the recovery file's round trip,
// and files that are missing, malformed or hostile.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "quillon/payment_state.hpp"
#include "quillon_test/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using velmora_coinage::CoinInfo;
using velmora_coinage::Degraded;
using velmora_coinage::RecoveryResult;
using velmora_coinage::VoucherInfo;

// Fixture that gives each test its own temporary folder; put writes a named file there and returns
// its path, and slurp reads a whole file back as bytes so tests can compare exact contents.
class PaymentState : public ::testing::Test {
  protected:
    std::string put(const std::string& name, const std::string& content) {
        return folder_.write(name, content);
    }
    // Binary mode with rdbuf copies the bytes unchanged, so a written "7\n" compares as exactly
    // those two characters.
    static std::string slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    quillon_test::TempFolder folder_{"quillon-payment-state"};
};

// Every case rewrites the same "counter" file, so the cases run one after another over one path.
TEST_F(PaymentState, CounterTextForms) {
    struct Case {
        std::string content;
        // A present value means the read must succeed with that number; an absent one means it
        // must fail with the one listed cause.
        std::optional<std::uint32_t> value;  // none: a parse failure
        std::string cause;
    };
    // Leading and trailing whitespace is trimmed and one leading plus is accepted; a minus, a lone
    // plus, inner spaces, a hex prefix and anything above 4294967295 (2^32 - 1) fail, and a file
    // of only whitespace fails like an empty one.
    const Case cases[] = {
        {" 42\n\n", 42, ""},
        {"+42", 42, ""},
        {"4294967295\n", 4294967295u, ""},
        {"0", 0, ""},
        {"-1", std::nullopt, "invalid digit found in string"},
        {"4294967296", std::nullopt, "number too large to fit in target type"},
        {"", std::nullopt, "cannot parse integer from empty string"},
        {" \n", std::nullopt, "cannot parse integer from empty string"},
        {"4 2", std::nullopt, "invalid digit found in string"},
        {"+", std::nullopt, "invalid digit found in string"},
        {"0x10", std::nullopt, "invalid digit found in string"},
        // Whitespace is Unicode's: no-break, ideographic and line separator spaces; a zero-width
        // space is not whitespace.
        {"\u00a042\u3000\u2028", 42, ""},
        {"\u0085\u202f7\t", 7, ""},
        {"\u200b42", std::nullopt, "invalid digit found in string"},
        {"42\u00e9", std::nullopt, "invalid digit found in string"},
    };
    for (const auto& c : cases) {
        const auto path = put("counter", c.content);
        auto read = quillon::read_persisted_u32(path);
        if (c.value) {
            ASSERT_TRUE(read) << c.content << ": " << read.error().message();
            EXPECT_EQ(*read, c.value) << c.content;
        } else {
            ASSERT_FALSE(read) << c.content;
            // The outer message is the same for every parse failure and only names the path, so
            // the cause alone tells cases apart: "4294967296" is one past the u32 maximum and
            // yields the too-large cause.
            EXPECT_EQ(read.error().message(), "parse persisted counter " + path);
            EXPECT_EQ(read.error().causes(), std::vector<std::string>{c.cause}) << c.content;
        }
    }
}

TEST_F(PaymentState, CounterWritesDigitsAndNewlineAndCreatesDirectories) {
    // A missing file is not an error: the read succeeds holding an empty optional, which the
    // dereference compares with nullopt.
    EXPECT_EQ(*quillon::read_persisted_u32((folder_.dir() / "absent").string()), std::nullopt);
    // Neither "a" nor "b" exists yet, so the write has to create both parent directories.
    const auto path = (folder_.dir() / "a" / "b" / "next").string();
    ASSERT_TRUE(quillon::write_persisted_u32(path, 7));
    EXPECT_EQ(slurp(path), "7\n");
    ASSERT_TRUE(quillon::write_persisted_u32(path, 4294967295u));
    EXPECT_EQ(slurp(path), "4294967295\n");
    // The largest u32 survives a write and read back unchanged.
    EXPECT_EQ(*quillon::read_persisted_u32(path), 4294967295u);
    // Replaced by rename: nothing but the file itself is left in its directory.
    EXPECT_EQ(
        std::distance(fs::directory_iterator(folder_.dir() / "a" / "b"), fs::directory_iterator{}),
        1);
    // The file is the user's own; the directory it sits in keeps its mode.
    fs::permissions(folder_.dir() / "a" / "b", fs::perms(0755));
    // The directory was just set to 0755, so this third write checks that an existing directory
    // keeps its mode while the file is left owner read/write only.
    ASSERT_TRUE(quillon::write_persisted_u32(path, 8));
    EXPECT_EQ(fs::status(folder_.dir() / "a" / "b").permissions(), fs::perms(0755));
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(0600));
}

// One coin with its first field set, one with it absent, and a voucher holding Degraded, so
// present and absent optionals and the Degraded value all have to survive the JSON round trip.
TEST_F(PaymentState, RecoveryRoundTripsWithByteArrays) {
    RecoveryResult state;
    velmora_coinage::AccountId owner, member;
    // 0xab is 171, the first element the text search below looks for: account ids are written as
    // arrays of decimal numbers, not hex strings.
    owner.fill(0xab);
    member.fill(7);
    const CoinInfo coin{300, owner, 3, 8, 2};
    const CoinInfo bare{std::nullopt, owner, 3, 8, 2};
    const VoucherInfo voucher{4, member, 5, std::int8_t{5}, 0u, 7u, Degraded{7}};
    state.coins = {coin, bare};
    state.vouchers = {voucher};
    state.scanned_up_to = 64;

    const auto path = (folder_.dir() / "new-dir" / "state.json").string();
    // Nothing exists at the path yet, so the read returns an empty optional and the write has to
    // create "new-dir".
    EXPECT_EQ(*quillon::read_persisted_recovery(path), std::nullopt);
    ASSERT_TRUE(quillon::write_persisted_recovery(path, state));
    const std::string text = slurp(path);
    // The search strings fix the pretty-printed layout, with each array element on its own
    // indented line.
    EXPECT_NE(text.find("\"owner_account\": [\n        171,\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"Degraded\": {\n"), std::string::npos) << text;
    // Unlike the counter file, the recovery file ends without a trailing newline.
    EXPECT_NE(text.back(), '\n');
    auto read = quillon::read_persisted_recovery(path);
    // The result is an expected holding an optional, so both layers must be set before the double
    // dereference.
    ASSERT_TRUE(read && *read) << (read ? "" : read.error().message());
    EXPECT_EQ(**read, state);

    // An empty state written over the same path replaces the old contents; its empty lists appear
    // as [] and read back equal to a default state.
    ASSERT_TRUE(quillon::write_persisted_recovery(path, RecoveryResult{}));
    EXPECT_NE(slurp(path).find("\"coins\": [],"), std::string::npos);
    EXPECT_EQ(**quillon::read_persisted_recovery(path), RecoveryResult{});
}

// Files that exist but are not usable fail with the step and the path; none of them is read
// past its bound or waited on.
TEST_F(PaymentState, HostileFilesFailWithTheStepAndPath) {
    // Opening a FIFO for reading would block with no writer, so the readers must reject it as not
    // a regular file; the five-second check below catches a reader that waited instead.
    const auto fifo = (folder_.dir() / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // This is kMaxCounterFileBytes plus one spaces and then "1": once trimmed it would parse as 1,
    // so only the size bound can reject it.
    const auto big = put("big", std::string(quillon::kMaxCounterFileBytes + 1, ' ') + "1");
    // Brackets nested 100000 deep reach the decoder's depth limit, whose cause is checked at the
    // end to mention nesting.
    const auto deep = put("deep", std::string(100000, '[') + std::string(100000, ']'));
    const auto truncated = put("truncated", "{\"coins\": [], \"vouchers\": [");
    // owner_account is a hex string here rather than an array of numbers, so decoding fails even
    // though the JSON itself is well formed.
    const auto hex_key = put("hex", R"({"coins": [{"derivation_index": 1, "owner_account": "abab",
        "exponent": 0, "cents": 1, "age": 0}], "vouchers": [], "scanned_up_to": 0})");
    // A digit followed by a byte that is not valid UTF-8.
    const auto bad_utf8 = put("utf8", "4\xff");

    const auto started = std::chrono::steady_clock::now();
    auto counter_fifo = quillon::read_persisted_u32(fifo);
    ASSERT_FALSE(counter_fifo);
    EXPECT_EQ(counter_fifo.error().message(), "read persisted counter " + fifo);
    EXPECT_EQ(counter_fifo.error().causes(), std::vector<std::string>{"not a regular file"});
    auto recovery_fifo = quillon::read_persisted_recovery(fifo);
    ASSERT_FALSE(recovery_fifo);
    EXPECT_EQ(recovery_fifo.error().message(), "read persisted recovery " + fifo);
    // The clock started before both FIFO reads, so this bounds the two of them together.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

    // A directory fails at the read step, before any parsing.
    auto counter_dir = quillon::read_persisted_u32(folder_.dir().string());
    ASSERT_FALSE(counter_dir);
    EXPECT_EQ(counter_dir.error().message(), "read persisted counter " + folder_.dir().string());

    auto too_big = quillon::read_persisted_u32(big);
    ASSERT_FALSE(too_big);
    EXPECT_EQ(too_big.error().causes(), std::vector<std::string>{"file larger than 4096 bytes"});

    // A regular file whose size reads 0 but whose content runs far past the bound (gigabytes):
    // the bound holds while reading, not only before.
    if (::access("/proc/self/pagemap", R_OK) == 0) {
        // This runs only where the file is readable, and the cause must match the one for the
        // oversized regular file above.
        auto endless = quillon::read_persisted_u32("/proc/self/pagemap");
        ASSERT_FALSE(endless);
        EXPECT_EQ(endless.error().causes(),
                  std::vector<std::string>{"file larger than 4096 bytes"});
    }

    // Invalid UTF-8 fails at the read step, so the message says "read" and not "parse".
    auto utf8 = quillon::read_persisted_u32(bad_utf8);
    ASSERT_FALSE(utf8);
    EXPECT_EQ(utf8.error().message(), "read persisted counter " + bad_utf8);

    // Too deep, cut short and wrongly typed: each fails at the decode step with exactly one cause.
    for (const auto& path : {deep, truncated, hex_key}) {
        auto r = quillon::read_persisted_recovery(path);
        ASSERT_FALSE(r) << path;
        EXPECT_EQ(r.error().message(), "decode persisted recovery " + path);
        ASSERT_EQ(r.error().causes().size(), 1u);
    }
    EXPECT_NE(quillon::read_persisted_recovery(deep).error().causes()[0].find("nested deeper"),
              std::string::npos);
}

// Creating directories under a regular file fails at the first directory that has to be made, file
// + "/sub", and that is the path the message names.
TEST_F(PaymentState, WriteFailuresNameTheStep) {
    const auto file = put("plain", "x");
    auto under_file = quillon::write_persisted_u32(file + "/sub/next", 1);
    ASSERT_FALSE(under_file);
    EXPECT_EQ(under_file.error().message(), "create " + file + "/sub");
    // A directory where the file should be: the rename fails and the directory stays.
    fs::create_directories(folder_.dir() / "taken" / "inner");
    // The target path is an existing directory that is not empty.
    auto over_dir =
        quillon::write_persisted_recovery((folder_.dir() / "taken").string(), RecoveryResult{});
    ASSERT_FALSE(over_dir);
    EXPECT_EQ(over_dir.error().message(),
              "write persisted recovery " + (folder_.dir() / "taken").string());
    EXPECT_TRUE(fs::is_directory(folder_.dir() / "taken" / "inner"));
    // After the failed write the folder holds only "plain" and "taken", so no temporary file is
    // left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_.dir()), fs::directory_iterator{}), 2);
}

}  // namespace
