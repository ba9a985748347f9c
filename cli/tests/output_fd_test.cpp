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
#include <iterator>
#include <regex>
#include <sstream>
#include <string>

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

// Files of the checkout that a build reads and that changed after `stamp` was written, as setup
// decides it: a listed file modified or changed in status after the stamp, gone, or a list other
// than the stamp's. Empty outside a git checkout (nothing to compare with: the caller's check
// stays strict).
std::string changed_since_setup(const std::filesystem::path& stamp) {
    velmora_test::ProcessOptions options;
    options.timeout = std::chrono::seconds(60);
    auto r = velmora_test::run_process({"bash", "-c", R"(
list=$(mktemp) && trap 'rm -f "$list"' EXIT || exit 0
cd "$0" && git ls-files -z --cached --others --exclude-standard >"$list" || exit 0
digest=$(sha256sum <"$list" | cut -c1-16)
[[ $(<"$1") == *" sources=$digest"* ]] || echo "the list of source files"
xargs -0 -r sh -c 'find -H "$@" -maxdepth 0 \( -newer "$0" -o -cnewer "$0" \) -print 2>&1' "$1" \
    <"$list" | head -n 5)",
                                        VELMORA_SOURCE_ROOT, stamp.string()},
                                       options);
    return r.out;
}

TEST(QuillonSetup, UpToDateSetupIsSilentAndBuildsNothing) {
    // Right after the build that produced this test, setup has nothing to install or build: it
    // prints nothing (harnesses read quillon's standard error) and takes its quick path, which
    // leaves the build log alone. A material file made at the top of the checkout, as a user
    // following the examples might, is none of the build's business.
    const std::filesystem::path build = VELMORA_BINARY_ROOT;
    const std::filesystem::path probe = std::filesystem::path(VELMORA_SOURCE_ROOT) /
                                        ("setup-probe-" + std::to_string(::getpid()) + ".json");
    std::ofstream(probe) << R"({"mnemonic":"not a real one"})";
    const auto stamp_path = build / "setup.stamp";
    velmora_test::ProcessOptions options;
    options.env["VELMORA_BUILD_DIR"] = build.string();
    options.timeout = std::chrono::seconds(60);
    const std::string setup = std::string(VELMORA_SOURCE_ROOT) + "/scripts/setup";
    // Sources changed since the last setup (a developer edited files and built one target by
    // hand): a build is due, so setup first brings the checkout up to date, then the same checks
    // hold.
    if (const auto changed = changed_since_setup(stamp_path); !changed.empty()) {
        RecordProperty("brought_up_to_date_first", changed);
        velmora_test::ProcessOptions settle = options;
        settle.timeout = std::chrono::seconds(270);
        const auto r = velmora_test::run_process({setup}, settle);
        ASSERT_EQ(r.status, 0) << "bringing the checkout up to date after changes to\n"
                               << changed << r.err;
    }
    const auto log_time = std::filesystem::last_write_time(build / "setup.log");
    const auto start = std::chrono::steady_clock::now();
    auto r = velmora_test::run_process({setup}, options);
    const auto took = std::chrono::steady_clock::now() - start;
    std::filesystem::remove(probe);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(std::filesystem::last_write_time(build / "setup.log"), log_time)
        << "setup did not find the build up to date";
    RecordProperty(
        "setup_ms",
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));

    // A stamp left by a build of quillon alone is enough for ./quillon, not for the tests: the
    // full setup builds (here: finds nothing to do, but rewrites its log and its stamp).
    std::string stamp;
    {
        std::ifstream in(stamp_path, std::ios::binary);
        stamp.assign(std::istreambuf_iterator<char>(in), {});
    }
    const auto stamp_time = std::filesystem::last_write_time(stamp_path);
    const auto scope = stamp.find(" scope=");
    ASSERT_NE(scope, std::string::npos) << stamp;
    const auto end = stamp.find(' ', scope + 1);
    std::ofstream(stamp_path) << stamp.substr(0, scope) + " scope=quillon" + stamp.substr(end);
    r = velmora_test::run_process({setup, "--quillon"}, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(std::filesystem::last_write_time(build / "setup.log"), log_time)
        << "a quillon-only stamp did not satisfy setup --quillon";
    options.timeout = std::chrono::seconds(240);
    r = velmora_test::run_process({setup}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(std::filesystem::last_write_time(build / "setup.log"), log_time)
        << "a quillon-only stamp satisfied the full setup";
    std::string after;
    std::getline(std::ifstream(stamp_path), after);
    EXPECT_NE(after.find(" scope=all "), std::string::npos) << after;
    // Back to what was there, time included, so that a later run of this test starts from the
    // same place and a file changed since then still counts as changed.
    std::ofstream(stamp_path) << stamp;
    std::filesystem::last_write_time(stamp_path, stamp_time);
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
