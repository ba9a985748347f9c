/*
 * Calls read_regular_file with a 16-byte limit on one path of each kind, set up in a per-process
 * temporary directory. The paths are small, at-limit, over-limit and empty files, a symbolic link,
 * a FIFO, a device, the directory itself, a missing name, a path through a file, and a name with
 * an embedded NUL. Each case must either give the expected content or fail with the expected text.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "velmora_io/regular_file.hpp"

namespace {

namespace fs = std::filesystem;

// What is not a plain file of bounded size is refused at once: a FIFO with no writer would
// otherwise hold the read forever, a device could feed it without end.
TEST(RegularFile, ReadsBoundedRegularFilesOnlyAndNeverBlocks) {
    const fs::path root =
        fs::temp_directory_path() / ("velmora-regular-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    std::ofstream(root / "small") << "abc";
    // The "limit" file has exactly 16 bytes, which fits, and "over" has 17, which one byte more
    // fails.
    std::ofstream(root / "limit") << std::string(16, 'x');
    std::ofstream(root / "over") << std::string(17, 'x');
    std::ofstream(root / "empty");
    // A FIFO with no writer, which a blocking open would wait on forever.
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
    fs::create_symlink(root / "small", root / "link");

    struct Case {
        fs::path path;
        std::string content;  // when it reads
        std::string error;    // when it fails
    };
    // An empty error text means the case must succeed with that content; otherwise it must fail
    // with exactly that text.
    const Case cases[] = {
        {root / "small", "abc", ""},
        {root / "link", "abc", ""},
        {root / "empty", "", ""},
        {root / "limit", std::string(16, 'x'), ""},
        {root / "over", "", "file larger than 16 bytes"},
        {root / "fifo", "", "not a regular file"},
        {"/dev/zero", "", "not a regular file"},
        {root, "", "Is a directory"},
        {root / "absent", "", "No such file or directory"},
        {root / "small" / "x", "", "Not a directory"},
        {std::string("a\0b", 3), "", "file name contains a NUL byte"},
    };
    for (const auto& c : cases) {
        const auto started = std::chrono::steady_clock::now();
        auto r = velmora_io::read_regular_file(c.path.string(), 16);
        // Each case must return within two seconds, so a call that waits shows here as a failure
        // whenever it does return.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << c.path;
        if (c.error.empty()) {
            ASSERT_TRUE(r) << c.path << ": " << r.error();
            EXPECT_EQ(*r, c.content) << c.path;
        } else {
            ASSERT_FALSE(r) << c.path;
            EXPECT_EQ(r.error(), c.error) << c.path;
        }
    }
    fs::remove_all(root);
}

}  // namespace
