// The window-table files beside the reference string: read back only when intact, built again
// and rewritten when damaged.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <latch>
#include <thread>
#include <vector>

#include "ring_test_util.hpp"
#include "velmora_ring_proof/srs.hpp"
#include "velmora_ring_proof/window_table.hpp"

using namespace velmora_ring_proof;

namespace {

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

}  // namespace

TEST(WindowTable, ReaderRefusesAnythingButThePublishedDerivation) {
    const Srs& srs = ring_test::srs();
    const auto* table = srs.powers_table(512, 0);
    ASSERT_NE(table, nullptr);
    const auto good = encode_window_table(*table);
    ASSERT_EQ(good.size(), 1770632U);
    EXPECT_EQ(good, read_file(window_table_path(ring_test::srs_path(), 512)));
    auto again = decode_window_table(good, 512);
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(std::equal(again->points().begin(), again->points().end(), table->points().begin(),
                           table->points().end()));

    auto flipped = good;
    flipped[8 + 96 * 1000 + 20] ^= 1;
    auto shorter = good;
    shorter.pop_back();
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::size_t n;
        std::string error;
    } cases[] = {
        {"flipped bit", flipped, 512, "is corrupt (SHA-256 mismatch)"},
        {"one byte short", shorter, 512, "has 1770631 bytes, expected 1770632"},
        {"empty", {}, 512, "has 0 bytes, expected 1770632"},
        {"another domain's size", good, 1024, "no window table is known for a domain of 1024"},
        {"small file for the full domain", good, 16384, "has 1770632 bytes, expected 37749512"},
    };
    for (const auto& c : cases) {
        auto r = decode_window_table(c.bytes, c.n);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
    }
}

// A damaged table file is built again and rewritten; too few powers and no file is an error.
TEST(WindowTable, DamagedFileIsBuiltAgain) {
    const Srs& srs = ring_test::srs();
    const velmora_test::ScratchDir scratch("window-table-test");
    const auto& dir = scratch.path();
    const auto srs_path = dir / "powers.bin";
    const auto path = window_table_path(srs_path, 512);
    EXPECT_EQ(path, dir / "window-table-512.bin");
    const auto good = encode_window_table(*srs.powers_table(512, 0));
    auto bytes = good;
    bytes[100] ^= 0x40;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    auto table = load_or_build_window_table(srs.g1, srs_path, 512, 0);
    ASSERT_TRUE(table) << table.error();
    EXPECT_EQ(encode_window_table(*table), good);
    EXPECT_EQ(read_file(path), good);
    std::filesystem::remove(path);
    auto none = load_or_build_window_table(std::span(srs.g1).first(1536), srs_path, 512, 0);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "the reference string is too short for a domain of 512");
}

// Provers that start at once on a reference string without a table file share one table: one
// build, one file written, no temporary left behind.
TEST(WindowTable, ConcurrentFirstUseSharesOneTable) {
    const Srs& installed = ring_test::srs();
    const velmora_test::ScratchDir scratch("window-table-concurrent");
    const auto& dir = scratch.path();
    Srs srs;
    srs.g1.assign(installed.g1.begin(), installed.g1.begin() + 3 * 512 + 1);
    srs.path = dir / "powers.bin";
    constexpr int kThreads = 6;
    std::array<const velmora_bls12_381::FixedBaseTable*, kThreads> seen{};
    std::latch start(kThreads);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                seen[t] = srs.powers_table(512, 1);
            });
    }
    ASSERT_NE(seen[0], nullptr);
    for (int t = 1; t < kThreads; ++t)
        EXPECT_EQ(seen[t], seen[0]) << "thread " << t;
    const auto good = encode_window_table(*installed.powers_table(512, 0));
    EXPECT_EQ(encode_window_table(*seen[0]), good);
    EXPECT_EQ(read_file(window_table_path(srs.path, 512)), good);
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        files += entry.path().filename().string().starts_with("window-table-") ? 1 : 0;
    EXPECT_EQ(files, 1U);
}

// A writer killed between writing its temporary file and renaming it leaves tens of megabytes
// behind; the next writer removes such leftovers when their process is gone, and only those,
// whether its path names a folder or is a bare name in the current one.
TEST(WindowTable, LeftoversOfStoppedWritersAreRemoved) {
    const Srs& srs = ring_test::srs();
    const velmora_test::ScratchDir scratch("window-table-leftovers");
    const auto& dir = scratch.path();
    const pid_t gone = ::fork();
    ASSERT_GE(gone, 0);
    if (gone == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    const std::string base = window_table_path("powers.bin", 512).string() + ".tmp.";
    struct Case {
        std::string name;
        bool kept;
    };
    const std::vector<Case> cases{
        {base + std::to_string(gone), false},        // its writer is gone
        {base + std::to_string(::getppid()), true},  // its writer may still be writing
        {base + "12ab", true},                       // not a writer's name
        {base, true},                                // no pid at all
        {"window-table-16384.bin.tmp." + std::to_string(gone), true},  // another file's
    };
    // Back to the test's own folder however the case ends.
    struct Cwd {
        std::filesystem::path was = std::filesystem::current_path();
        ~Cwd() { std::filesystem::current_path(was); }
    };
    for (const bool bare : {false, true}) {
        SCOPED_TRACE(bare ? "bare name" : "folder path");
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        for (const auto& c : cases)
            std::ofstream(dir / c.name) << "partial";
        Cwd cwd;
        if (bare) std::filesystem::current_path(dir);
        const auto srs_path = bare ? std::filesystem::path("powers.bin") : dir / "powers.bin";
        auto table = load_or_build_window_table(srs.g1, srs_path, 512, 0);
        ASSERT_TRUE(table) << table.error();
        for (const auto& c : cases)
            EXPECT_EQ(std::filesystem::exists(dir / c.name), c.kept) << c.name;
        EXPECT_TRUE(std::filesystem::exists(dir / "window-table-512.bin"));
    }
}
