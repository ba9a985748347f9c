// quillon killed by a core-dumping signal while it holds a material's mnemonic: no core file,
// even when the limits it was started with allow one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "quillon_test/run.hpp"
#include "quillon_test/temp_folder.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Starts quillon with `args` in `cwd`, its core file limit raised as far as the hard limit goes
// and `env` added to the environment; its standard error is read through the returned
// descriptor.
pid_t start(const std::vector<std::string>& args, const fs::path& cwd,
            const std::vector<std::string>& env, int& err_fd) {
    std::vector<std::string> argv_text{QUILLON_BINARY};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const auto& mine : env)
            replaced = replaced || mine.starts_with(name);
        if (!replaced) env_text.push_back(entry);
    }
    std::vector<char*> envp;
    for (auto& e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int err_pipe[2];
    EXPECT_EQ(::pipe2(err_pipe, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(err_pipe[1], STDERR_FILENO);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        rlimit limit{};
        ::getrlimit(RLIMIT_CORE, &limit);
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_CORE, &limit);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(err_pipe[1]);
    err_fd = err_pipe[0];
    return pid;
}

// Reads from `fd` until `text` has appeared or `deadline` passes; what was read.
std::string read_until(int fd, const std::string& text, std::chrono::milliseconds deadline) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (got.find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left <= 0ms) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

TEST(QuillonCoreDumps, ACrashWithTheMnemonicLoadedWritesNoCore) {
    quillon_test::TempFolder folder("quillon-core-dump-test");
    auto material = quillon_test::run_quillon({"material"});
    ASSERT_EQ(material.status, 0) << material.err;
    const std::string path = folder.write("m.json", material.out);
    const fs::path cwd = folder.dir() / "cwd";
    fs::create_directories(cwd);

    // wait-resolve reads the material, prints its waiting line, then sleeps three seconds
    // before its first poll: the mnemonic is in memory while it sleeps.
    int err_fd = -1;
    const pid_t pid = start({"wait-resolve", "--material", path}, cwd,
                            {"TMPDIR=" + folder.dir().string(), "TAMBERLY_WAIT_RESOLVE_MAX_POLLS=1",
                             "COBREL_PASEO_PEOPLE_NEXT_RPC=http://127.0.0.1:1"},
                            err_fd);
    ASSERT_GT(pid, 0);
    const std::string err = read_until(err_fd, "waiting for Resources::UsernameOwnerOf", 20s);
    ::close(err_fd);
    EXPECT_NE(err.find("waiting for"), std::string::npos) << err;
    ::kill(pid, SIGABRT);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);

    ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status) << ": " << err;
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    EXPECT_FALSE(WCOREDUMP(status));
    EXPECT_TRUE(fs::is_empty(cwd));
}

}  // namespace
