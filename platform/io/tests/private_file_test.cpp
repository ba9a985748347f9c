#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "velmora_io/private_file.hpp"

namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

mode_t mode_of(const fs::path& p) {
    struct stat st;
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 0777;
}

std::span<const std::uint8_t> bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(PrivateFile, WritesAtomicallyWithPrivateModesAndReplacesWholeContent) {
    const fs::path root =
        fs::temp_directory_path() / ("velmora-private-" + std::to_string(::getpid()));
    fs::remove_all(root);
    const fs::path file = root / "a" / "b" / "state.json";
    ASSERT_TRUE(velmora_io::write_private_file(file, bytes("first, longer content")));
    EXPECT_EQ(read(file), "first, longer content");
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(mode_of(root / "a"), 0700u);
    EXPECT_EQ(mode_of(root / "a" / "b"), 0700u);

    ASSERT_TRUE(velmora_io::write_private_file(file, bytes("second")));
    EXPECT_EQ(read(file), "second");
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "a" / "b"), fs::directory_iterator{}), 1);

    // A loose directory we own is tightened.
    fs::permissions(root / "a" / "b", fs::perms(0755));
    ASSERT_TRUE(velmora_io::write_private_file(file, bytes("third")));
    EXPECT_EQ(mode_of(root / "a" / "b"), 0700u);

    // A target whose directory is a file fails with the system's text and writes nothing.
    auto bad = velmora_io::write_private_file(file / "x", bytes("y"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "Not a directory");
    EXPECT_EQ(read(file), "third");
    fs::remove_all(root);
}

}  // namespace
