#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
    return st.st_mode & 07777;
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

    // A directory that exists keeps its mode, however open: it may be a shared one.
    fs::permissions(root / "a" / "b", fs::perms(0755));
    ASSERT_TRUE(velmora_io::write_private_file(file, bytes("third")));
    EXPECT_EQ(mode_of(root / "a" / "b"), 0755u);
    EXPECT_EQ(mode_of(file), 0600u);

    // A target whose directory is a file fails with the system's text and writes nothing.
    auto bad = velmora_io::write_private_file(file / "x", bytes("y"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "Not a directory");
    EXPECT_EQ(read(file), "third");
    fs::remove_all(root);
}

// Existing directories are never changed, not through a symbolic link either; only the missing
// ones are made, each 0700.
TEST(PrivateFile, MakesMissingDirectoriesOnlyAndLeavesExistingOnesAlone) {
    const fs::path root =
        fs::temp_directory_path() / ("velmora-private-dirs-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    const fs::path shared = root / "shared";
    fs::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const fs::path open = root / "open";
    fs::create_directory(open);
    ASSERT_EQ(::chmod(open.c_str(), 0755), 0);
    fs::create_directory_symlink(shared, root / "link");

    for (const fs::path& dir : {shared, open, root / "link", root / "link" / "."}) {
        ASSERT_TRUE(velmora_io::make_private_dir(dir)) << dir;
        ASSERT_TRUE(velmora_io::write_private_file(dir / "key", bytes("k"))) << dir;
        EXPECT_EQ(mode_of(dir / "key"), 0600u) << dir;
    }
    EXPECT_EQ(mode_of(shared), 01777u);
    EXPECT_EQ(mode_of(open), 0755u);
    struct stat link;
    ASSERT_EQ(::lstat((root / "link").c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));

    // Under the shared directory, through the link: the new levels are private, the old unchanged.
    ASSERT_TRUE(velmora_io::make_private_dir(root / "link" / "x" / "y" / "z"));
    EXPECT_EQ(mode_of(shared / "x"), 0700u);
    EXPECT_EQ(mode_of(shared / "x" / "y" / "z"), 0700u);
    EXPECT_EQ(mode_of(shared), 01777u);

    // A file or a dangling link in the way is an error, and nothing is made behind it.
    fs::create_symlink(root / "nowhere", root / "dangling");
    const std::pair<fs::path, std::string> failures[] = {
        {shared / "key" / "d", "Not a directory"},
        {root / "dangling", "File exists"},
        {root / "dangling" / "d", "File exists"},
    };
    for (const auto& [dir, text] : failures) {
        auto r = velmora_io::make_private_dir(dir);
        ASSERT_FALSE(r) << dir;
        EXPECT_EQ(r.error(), text) << dir;
    }
    EXPECT_FALSE(fs::exists(root / "nowhere"));
    fs::remove_all(root);
}

}  // namespace
