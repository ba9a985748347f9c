#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "velmora_secret/core_dumps.hpp"

namespace {

namespace fs = std::filesystem;

// A child that crashes in `dir` with core files allowed as far as the hard limit goes, after
// forbidding them itself when `forbid` says so. Its wait status.
int crash_in(const fs::path& dir, bool forbid) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0) ::_exit(10);
        rlimit limit{};
        ::getrlimit(RLIMIT_CORE, &limit);
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_CORE, &limit);
        if (forbid) {
            if (!velmora_secret::forbid_core_dumps()) ::_exit(11);
            if (::getrlimit(RLIMIT_CORE, &limit) != 0 || limit.rlim_cur != 0 || limit.rlim_max != 0)
                ::_exit(12);
            if (::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) ::_exit(13);
        }
        std::abort();
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

TEST(CoreDumps, ACrashAfterForbiddingWritesNoCore) {
    const fs::path dir = fs::temp_directory_path() / ("velmora-core-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);

    const int forbidden = crash_in(dir, true);
    ASSERT_TRUE(WIFSIGNALED(forbidden)) << "exit " << WEXITSTATUS(forbidden);
    EXPECT_EQ(WTERMSIG(forbidden), SIGABRT);
    EXPECT_FALSE(WCOREDUMP(forbidden));
    EXPECT_TRUE(fs::is_empty(dir));

    // The same crash without the call does dump where this machine writes cores at all: the
    // check above is not passing only because nothing ever dumps here.
    const int allowed = crash_in(dir, false);
    ASSERT_TRUE(WIFSIGNALED(allowed));
    if (!WCOREDUMP(allowed)) {
        fs::remove_all(dir);
        GTEST_SKIP() << "this machine writes no core files (hard limit or core_pattern)";
    }
    fs::remove_all(dir);
}

}  // namespace
