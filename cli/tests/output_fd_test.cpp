// quillon with a standard output that cannot be written: a full device, a closed descriptor and
// a pipe whose reader is gone all end in the same error block and status 1, never a signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "velmora_io/io.hpp"
#include "velmora_test/process.hpp"

namespace {

struct Outcome {
    int status = -1;  // exit status, or 128 + signal
    std::string err;
};

// Runs quillon with `prepare_stdout` run in the child before exec; standard error is captured.
Outcome run_with_stdout(const std::vector<std::string>& args,
                        const std::function<void()>& prepare_stdout) {
    int err_pipe[2];
    EXPECT_EQ(::pipe2(err_pipe, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(err_pipe[1], STDERR_FILENO);
        prepare_stdout();
        std::vector<char*> argv;
        std::string binary = QUILLON_BINARY;
        argv.push_back(binary.data());
        std::vector<std::string> copy = args;
        for (auto& a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(binary.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(err_pipe[1]);
    Outcome out;
    out.err = velmora_io::read_to_end(err_pipe[0]).value_or("");
    ::close(err_pipe[0]);
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    out.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return out;
}

TEST(QuillonOutput, UnwritableStandardOutputIsAnErrorBlock) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("quillon-output-fd-" + std::to_string(::getpid()) + ".json");
    std::ofstream(path) << R"({"field": "value"})";
    const std::vector<std::string> args = {"payload-field", path.string(), "field"};

    int closed_pipe[2];
    ASSERT_EQ(::pipe(closed_pipe), 0);
    ::close(closed_pipe[0]);  // no reader: a write raises SIGPIPE unless it is ignored

    struct Case {
        std::string name;
        std::function<void()> prepare;
        std::string cause;
    };
    const std::vector<Case> cases = {
        {"full device",
         [] {
             const int fd = ::open("/dev/full", O_WRONLY);
             ::dup2(fd, STDOUT_FILENO);
         },
         "No space left on device"},
        {"closed descriptor", [] { ::close(STDOUT_FILENO); }, "Bad file descriptor"},
        {"closed pipe", [&] { ::dup2(closed_pipe[1], STDOUT_FILENO); }, "Broken pipe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = run_with_stdout(args, c.prepare);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Error: write standard output\n\nCaused by:\n    " + c.cause + "\n");
    }
    ::close(closed_pipe[1]);
    std::filesystem::remove(path);
}

TEST(QuillonSetup, UpToDateSetupIsSilentAndBuildsNothing) {
    // Right after the build that produced this test, setup has nothing to install or build: it
    // prints nothing (harnesses read quillon's standard error) and takes its quick path, which
    // leaves the build log alone, for the program alone and for everything. A material file made
    // at the top of the checkout, as a user following the examples might, is none of the build's
    // business.
    const std::filesystem::path build = VELMORA_BINARY_ROOT;
    const std::filesystem::path probe = std::filesystem::path(VELMORA_SOURCE_ROOT) /
                                        ("setup-probe-" + std::to_string(::getpid()) + ".json");
    std::ofstream(probe) << R"({"mnemonic":"not a real one"})";
    velmora_test::ProcessOptions options;
    options.env["VELMORA_BUILD_DIR"] = build.string();
    options.timeout = std::chrono::seconds(60);
    const std::string setup = std::string(VELMORA_SOURCE_ROOT) + "/scripts/setup";
    // Sources changed since the last setup (a developer edited files and built one target by
    // hand): a build is due, so setup first brings the checkout up to date, then the same checks
    // hold.
    {
        velmora_test::ProcessOptions settle = options;
        settle.timeout = std::chrono::seconds(270);
        const auto r = velmora_test::run_process({setup}, settle);
        ASSERT_EQ(r.status, 0) << "bringing the checkout up to date\n" << r.err;
    }
    const auto log_time = std::filesystem::last_write_time(build / "setup.log");
    for (const auto& args : {std::vector<std::string>{"--quillon"}, std::vector<std::string>{}}) {
        SCOPED_TRACE(args.empty() ? "everything" : "quillon alone");
        std::vector<std::string> argv = {setup};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto start = std::chrono::steady_clock::now();
        const auto r = velmora_test::run_process(argv, options);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(std::filesystem::last_write_time(build / "setup.log"), log_time)
            << "setup did not find the build up to date";
        RecordProperty(
            args.empty() ? "setup_ms" : "setup_quillon_ms",
            static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    }
    std::filesystem::remove(probe);
}

TEST(QuillonSetup, QuillonAloneBuildsNoTestOrBenchmark) {
    // ./quillon builds the target quillon (scripts/setup --quillon): everything it depends on is
    // kit and program code, no test, test helper, benchmark or fuzz target.
    velmora_test::ProcessOptions options;
    options.timeout = std::chrono::seconds(60);
    auto r = velmora_test::run_process(
        {"ninja", "-C", VELMORA_BINARY_ROOT, "-t", "inputs", "quillon"}, options);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::regex not_for_quillon("(^|/)(tests?|bench|fuzz)/|gtest|gmock|benchmark");
    std::istringstream inputs(r.out);
    int objects = 0;
    for (std::string line; std::getline(inputs, line);) {
        // Paths inside the checkout or the build folder, whatever those folders are called.
        for (const std::string root : {VELMORA_BINARY_ROOT "/", VELMORA_SOURCE_ROOT "/"})
            if (line.starts_with(root)) line.erase(0, root.size());
        EXPECT_FALSE(std::regex_search(line, not_for_quillon)) << line;
        if (line.ends_with(".o")) ++objects;
    }
    EXPECT_GT(objects, 10) << r.out;
    EXPECT_NE(r.out.find("cli/src/main.cpp"), std::string::npos);
}

}  // namespace
