// scripts/setup's up-to-date check, run in checkouts of its own: a CMake project without a
// compiler whose quillon program and ring tool are copied shell scripts, so that a build takes a
// moment and the checkout can be changed at will. Whether setup builds is the question, not what
// the build reads: the sources under src/ are no input of it (no glob for CMake to check again),
// so that a busy machine runs fewer processes for each build.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "quillon_test/temp_folder.hpp"
#include "velmora_test/process.hpp"

namespace setup_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kProject = R"(cmake_minimum_required(VERSION 3.20)
project(checkout NONE)
option(VELMORA_WERROR "" ON)
set(program ${CMAKE_BINARY_DIR}/cli/quillon)
set(tool ${CMAKE_BINARY_DIR}/platform/ring_proof/derive-lagrange-bases)
add_custom_command(OUTPUT ${program} DEPENDS ${CMAKE_SOURCE_DIR}/tools/program
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/tools/program ${program} VERBATIM)
add_custom_target(quillon ALL DEPENDS ${program})
add_custom_command(OUTPUT ${tool} DEPENDS ${CMAKE_SOURCE_DIR}/tools/derive
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/tools/derive ${tool} VERBATIM)
add_custom_target(derive-lagrange-bases ALL DEPENDS ${tool})
add_custom_target(velmora_fuzz)
)";

constexpr const char* kDerive = R"(#!/bin/sh
for name in lagrange-basis-512 lagrange-basis-16384 window-table-512 window-table-16384; do
    : >"${1%/*}/$name.bin"
done
)";

// What a run of setup did. `built`: it went past the up-to-date check (which leaves the log
// alone); `git_calls`: how many times it ran git.
struct SetupRun {
    int status = -1;
    std::string out;
    std::string err;
    bool built = false;
    int git_calls = 0;
};

class Checkout {
  public:
    Checkout(const fs::path& parent, bool with_git, const std::string& name = "")
        : Checkout(parent / (name.empty() ? (with_git ? "git" : "plain") : name)) {
        for (const char* script : {"quillon", "scripts/setup", "scripts/up-to-date"})
            write(script, read(fs::path(VELMORA_SOURCE_ROOT) / script), true);
        write("scripts/apt-packages.txt", "");
        write(".gitignore", read(fs::path(VELMORA_SOURCE_ROOT) / ".gitignore"));
        write("CMakeLists.txt", kProject);
        write("tools/program", "#!/bin/sh\necho \"quillon $*\"\n", true);
        write("tools/derive", kDerive, true);
        write("src/main.cpp", "int main() {}\n");
        write("src/lib/a.cpp", "int a;\n");
        write("src/only/x.cpp", "int x;\n");
        write("data/ring/powers-of-tau-bls12-381.bin", "");
        if (with_git) {
            git({"init", "-q"});
            git({"add", "-A"});
        }
    }

    // A checkout made by other means (a copy of one), in the folder `root`.
    static Checkout at(const fs::path& root) { return Checkout(root); }

    const fs::path& root() const { return root_; }
    const fs::path& build_folder() const { return build_; }
    fs::path path(const std::string& name) const { return root_ / name; }
    fs::path build_path(const std::string& name) const { return build_ / name; }
    // Set for every run of the checkout's scripts.
    void set_env(const std::string& name, const std::string& value) { env_[name] = value; }
    // VELMORA_BUILD_DIR for every run: `folder`, or `named` where it names it otherwise.
    void use_build_folder(const fs::path& folder, const std::string& named = "") {
        build_ = folder;
        set_env("VELMORA_BUILD_DIR", named.empty() ? folder.string() : named);
    }
    // A program and its arguments that every run of the checkout's scripts goes through.
    void run_under(std::vector<std::string> launcher) { launcher_ = std::move(launcher); }
    void git(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {"git", "-C", root_.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto r = velmora_test::run_process(argv);
        EXPECT_EQ(r.status, 0) << r.err;
    }
    void write(const std::string& name, const std::string& content, bool executable = false) const {
        fs::create_directories(path(name).parent_path());
        std::ofstream(path(name), std::ios::binary) << content;
        if (executable) fs::permissions(path(name), fs::perms::owner_exec, fs::perm_options::add);
    }

    SetupRun setup(const std::vector<std::string>& args = {"--quillon"},
                   const std::map<std::string, std::string>& env = {}) const {
        return run(path("scripts/setup").string(), args, env);
    }
    // ./quillon: setup --quillon when a build is due, then the program.
    SetupRun quillon(const std::vector<std::string>& args) const {
        return run(path("quillon").string(), args, {});
    }
    // ./quillon as typed in the folder `cwd`.
    SetupRun quillon_from(const fs::path& cwd, const std::string& typed,
                          const std::vector<std::string>& args) const {
        return run(typed, args, {}, cwd);
    }

  private:
    explicit Checkout(const fs::path& root)
        : root_(root), build_(root / "build"), git_trace_(root.parent_path() / "git-trace") {}

    SetupRun run(const std::string& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env,
                 const std::optional<fs::path>& cwd = std::nullopt) const {
        const auto log = build_path("setup.log");
        const std::string untouched = "not rebuilt\n";
        if (fs::exists(log.parent_path())) std::ofstream(log) << untouched;
        std::ofstream(git_trace_, std::ios::trunc).flush();
        velmora_test::ProcessOptions options;
        options.timeout = std::chrono::seconds(60);
        if (cwd) {
            // As a shell leaves it: the path as typed, links and all.
            options.cwd = cwd->string();
            options.env["PWD"] = cwd->string();
        }
        // Every git process writes a "start" line there, in a repository or not.
        options.env["GIT_TRACE2"] = git_trace_.string();
        // A checkout without git must not find one in the folders above it.
        options.env["GIT_CEILING_DIRECTORIES"] = root_.parent_path().string();
        for (const char* name :
             {"VELMORA_BUILD_DIR", "VELMORA_WERROR", "CI", "VELMORA_STAT_LOADABLE"})
            options.env[name] = std::nullopt;
        for (const auto& [name, value] : env_)
            options.env[name] = value;
        for (const auto& [name, value] : env)
            options.env[name] = value;
        std::vector<std::string> argv = launcher_;
        argv.push_back(program);
        argv.insert(argv.end(), args.begin(), args.end());
        const auto r = velmora_test::run_process(argv, options);
        SetupRun run{r.status, r.out, r.err};
        run.built = read(log) != untouched;
        std::istringstream trace(read(git_trace_));
        for (std::string line; std::getline(trace, line);)
            if (line.find(" start git ") != std::string::npos) ++run.git_calls;
        return run;
    }

    static std::string read(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    fs::path root_;
    fs::path build_;
    fs::path git_trace_;
    std::map<std::string, std::string> env_;
    std::vector<std::string> launcher_;
};

// A setup that builds (the first one configures too).
void expect_build(const Checkout& checkout) {
    const auto r = checkout.setup();
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(r.built);
}

// Up to date: nothing printed, nothing built, and no listing of the sources (git is what makes
// the check slow).
void expect_quick(const Checkout& checkout, const std::string& after) {
    SCOPED_TRACE("the run after " + after);
    const auto r = checkout.setup();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_FALSE(r.built);
    EXPECT_EQ(r.git_calls, 0) << "the check listed the sources again";
}

// A change that must be seen: ./quillon builds before it runs the program, then the check is
// quick again.
void expect_seen_by_quillon(const Checkout& checkout, const std::string& change) {
    SCOPED_TRACE(change);
    const auto r = checkout.quillon({"material"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "quillon material\n");
    EXPECT_TRUE(r.built) << "./quillon ran a program older than its sources";
    expect_quick(checkout, change);
}

// A new file whose times and its folder's are those of the past, as tar x, rsync -a and cp -a
// leave them: only the folder's status time tells of it.
void add_file_of_the_past(const Checkout& checkout, const std::string& name) {
    const auto folder = checkout.path(name).parent_path();
    const auto past = fs::last_write_time(folder) - 24h * 365;
    checkout.write(name, "#error a stale program runs\n");
    fs::last_write_time(checkout.path(name), past);
    fs::last_write_time(folder, past);
}

// Dates the file `dated` a nanosecond before the status of `changed` last changed: in the same
// second, which bash's loadable stat cannot tell apart.
void date_a_nanosecond_before_change(const fs::path& dated, const fs::path& changed) {
    struct ::stat status {};
    ASSERT_EQ(::stat(changed.c_str(), &status), 0);
    ASSERT_GT(status.st_ctim.tv_nsec, 0) << "no nanosecond before the change in its second";
    const ::timespec times[2] = {{0, UTIME_OMIT},
                                 {status.st_ctim.tv_sec, status.st_ctim.tv_nsec - 1}};
    ASSERT_EQ(::utimensat(AT_FDCWD, dated.c_str(), times, 0), 0);
}

// Waits until the clock is well into a second after the one `file` was last modified in, so
// that a change made now falls in a later second than it.
void wait_past_the_second_of(const fs::path& file) {
    struct ::stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    // File times follow a coarse clock, a few milliseconds behind this one.
    const auto after = std::chrono::system_clock::from_time_t(status.st_mtim.tv_sec) + 1s + 20ms;
    std::this_thread::sleep_until(after);
}

// Dates the program `time`, as a build of that time left it, in ninja's log too: the build goes by
// the log for the outputs of commands.
void date_program(const Checkout& checkout, fs::file_time_type time) {
    fs::last_write_time(checkout.build_path("cli/quillon"), time);
    const auto r = velmora_test::run_process(
        {"ninja", "-C", checkout.build_folder().string(), "-t", "restat"});
    ASSERT_EQ(r.status, 0) << r.err;
}

// Brings `content` into the file `name` dated `time`, as tools that keep modification times do:
// in place (cp -a over it: the same file written again) or as a new file renamed over it (rsync
// -a, tar x, unzip -o).
void bring_in(const Checkout& checkout, const std::string& name, const std::string& content,
              fs::file_time_type time, bool replace) {
    const std::string written = replace ? name + ".incoming" : name;
    checkout.write(written, content, true);
    fs::last_write_time(checkout.path(written), time);
    if (replace) fs::rename(checkout.path(written), checkout.path(name));
}

// Waits until a process waits for the lock on `file` (/proc/locks lists a request blocked on it,
// "->", its inode after the device) or `run` has ended: true in the first case.
template <typename Result>
bool wait_for_a_waiter(const fs::path& file, std::future<Result>& run) {
    struct ::stat status {};
    if (::stat(file.c_str(), &status) != 0) return false;
    const std::string inode = ":" + std::to_string(status.st_ino) + " ";
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline &&
           run.wait_for(10ms) != std::future_status::ready) {
        std::ifstream locks("/proc/locks");
        for (std::string line; std::getline(locks, line);)
            if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos)
                return true;
    }
    return false;
}

void check_every_source_change(bool with_git) {
    const quillon_test::TempFolder scratch(std::string("setup-checkout-") +
                                           (with_git ? "git" : "plain"));
    Checkout checkout(scratch.dir(), with_git);
    // Folder times are read by bash's loadable stat where it is installed, else by find: the
    // checkout without git takes the second way.
    if (!with_git) checkout.set_env("VELMORA_STAT_LOADABLE", "");
    // Seen by the listing, not a reason to build: the next run is quick again.
    const auto expect_settled = [&](const std::string& change) {
        SCOPED_TRACE(change);
        const auto r = checkout.setup();
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out + r.err, "");
        EXPECT_FALSE(r.built);
        expect_quick(checkout, change);
    };

    const auto first = checkout.setup();
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_TRUE(first.built);
    expect_quick(checkout, "the first build");
    // ./quillon runs the check in its own shell: up to date, only the program runs.
    auto wrapped = checkout.quillon({"payload-field", "x"});
    EXPECT_EQ(wrapped.status, 0);
    EXPECT_EQ(wrapped.out, "quillon payload-field x\n");
    EXPECT_EQ(wrapped.err, "");
    EXPECT_FALSE(wrapped.built);
    EXPECT_EQ(wrapped.git_calls, 0);
    if (with_git) {
        // Files a user makes at the top of the checkout are ignored.
        checkout.write("alice.json", R"({"mnemonic":"not a real one"})");
        checkout.write("state/alice/journal", "{}");
        expect_settled("a material file and a state folder at the top");
    }
    fs::create_directories(checkout.path("src/later"));
    expect_settled("an empty folder");

    // Each is seen once: a build, then quick runs again.
    const std::vector<std::pair<std::string, std::function<void()>>> changes = {
        {"a new file in a folder that held none",
         [&] { checkout.write("src/later/b.cpp", "int b;\n"); }},
        {"an edited file", [&] { checkout.write("src/lib/a.cpp", "int a = 1;\n"); }},
        // A rename keeps the file's time.
        {"a renamed file",
         [&] { fs::rename(checkout.path("src/lib/a.cpp"), checkout.path("src/lib/c.cpp")); }},
        {"a removed file", [&] { fs::remove(checkout.path("src/later/b.cpp")); }},
        // In git, a tracked file deleted and not staged: its folder holds no listed file then.
        {"the only file of a folder removed", [&] { fs::remove(checkout.path("src/only/x.cpp")); }},
        {"a new file where it was", [&] { checkout.write("src/only/y.cpp", "int y;\n"); }},
        {"a new folder with a file", [&] { checkout.write("src/new/deep/d.cpp", "int d;\n"); }},
        {"a renamed folder",
         [&] { fs::rename(checkout.path("src/new"), checkout.path("src/moved")); }},
        {"a new file and its folder with times of the past",
         [&] { add_file_of_the_past(checkout, "src/lib/old.cpp"); }},
        {"the program removed", [&] { fs::remove(checkout.path("build/cli/quillon")); }},
        {"a derived ring file removed",
         [&] { fs::remove(checkout.path("data/ring/window-table-512.bin")); }},
    };
    for (const auto& [change, make] : changes) {
        SCOPED_TRACE(change);
        make();
        const auto r = checkout.setup();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.built) << "not seen";
        expect_quick(checkout, change);
    }

    // Other settings build again; a full build covers quillon alone.
    EXPECT_TRUE(checkout.setup({"--quillon"}, {{"VELMORA_WERROR", "OFF"}}).built);
    EXPECT_TRUE(checkout.setup().built);
    expect_quick(checkout, "warnings errors again");
    EXPECT_TRUE(checkout.setup({}).built);
    expect_quick(checkout, "a full build");

    checkout.write("src/e.cpp", "int e;\n");
    wrapped = checkout.quillon({"material"});
    EXPECT_EQ(wrapped.status, 0) << wrapped.err;
    EXPECT_EQ(wrapped.out, "quillon material\n");
    EXPECT_TRUE(wrapped.built) << "./quillon missed a new file";
}

// A checkout whose folders' times are read by bash's loadable stat.
TEST(QuillonSetup, UpToDateCheckIsQuickAndSeesEverySourceChange) {
    check_every_source_change(true);
}

// The same in a checkout without git, whose folders' times are read by find.
TEST(QuillonSetup, UpToDateCheckWithoutGitSeesEverySourceChange) {
    check_every_source_change(false);
}

TEST(QuillonSetup, UpToDateCheckSeesAFolderChangedInTheSecondOfTheListing) {
    // bash's loadable stat tells whole seconds: a folder changed in the second the last listing
    // began, its modification time put back (tar x), was once taken for one changed before it.
    // As a harness meets it: a file made at the top has the next ./quillon list the sources
    // again, and a source comes with its folder dated in the past while that second lasts. The
    // record of the listing is dated a nanosecond before the folder's change, as a listing that
    // began just before it leaves it, so that no load of the machine can move them apart.
    ASSERT_TRUE(fs::exists("/usr/lib/bash/stat")) << "setup installs bash-builtins";
    const quillon_test::TempFolder scratch("setup-same-second");
    Checkout checkout(scratch.dir(), true);
    ASSERT_NO_FATAL_FAILURE(expect_build(checkout));
    for (const char* loadable : {"/usr/lib/bash/stat", ""}) {
        SCOPED_TRACE(*loadable ? "loadable stat" : "find");
        checkout.set_env("VELMORA_STAT_LOADABLE", loadable);
        const std::string name = *loadable ? "loadable" : "find";
        checkout.write("top-" + name + ".json", "{}");
        const auto r = checkout.quillon({"payload-field", "x.json", "f"});
        EXPECT_EQ(r.out, "quillon payload-field x.json f\n");
        EXPECT_FALSE(r.built);
        EXPECT_GT(r.git_calls, 0) << "the sources were not listed again";
        add_file_of_the_past(checkout, "src/lib/probe-" + name + ".cpp");
        ASSERT_NO_FATAL_FAILURE(date_a_nanosecond_before_change(
            checkout.path("build/setup.sources"), checkout.path("src/lib")));
        expect_seen_by_quillon(checkout, "a source added in the second of the listing");
    }
}

TEST(QuillonSetup, UpToDateCheckTrustsNoLoadableThatFillsNothing) {
    // bash before 5.2 fills a new global array for `stat -A`, and the check's local one stays
    // empty: the check must neither stop setup (set -u) nor miss a change.
    const quillon_test::TempFolder scratch("setup-old-loadable");
    Checkout checkout(scratch.dir(), true);
    checkout.set_env("VELMORA_STAT_LOADABLE", QUILLON_STAT_STANDIN);
    ASSERT_NO_FATAL_FAILURE(expect_build(checkout));
    expect_quick(checkout, "the first build");
    add_file_of_the_past(checkout, "src/lib/old.cpp");
    const auto r = checkout.setup();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.built) << "setup missed a source of the past";
    expect_quick(checkout, "a source of the past, seen by setup");
    add_file_of_the_past(checkout, "src/lib/older.cpp");
    expect_seen_by_quillon(checkout, "a source of the past, seen by ./quillon");
}

TEST(QuillonSetup, UpToDateCheckSeesChangesAfterTheClockWasSetBack) {
    // The clock set back after a setup: its stamp and record are dated after now, so a change
    // made now is older than both. Both ways of reading the folders' times.
    const quillon_test::TempFolder scratch("setup-clock-back");
    Checkout checkout(scratch.dir(), true);
    ASSERT_NO_FATAL_FAILURE(expect_build(checkout));
    struct Case {
        std::string change;
        bool stamp_too;  // else the record alone is dated ahead, as a later listing leaves it
        std::function<void()> make;
    };
    const std::vector<Case> cases = {
        {"a new file", true, [&] { checkout.write("src/lib/new.cpp", "int n;\n"); }},
        {"an edited file", true, [&] { checkout.write("src/main.cpp", "int main() {}\n\n"); }},
        {"a new file", false, [&] { checkout.write("src/lib/newer.cpp", "int n;\n"); }},
    };
    for (const char* loadable : {"/usr/lib/bash/stat", ""}) {
        SCOPED_TRACE(*loadable ? "loadable stat" : "find");
        checkout.set_env("VELMORA_STAT_LOADABLE", loadable);
        for (const auto& [change, stamp_too, make] : cases) {
            SCOPED_TRACE(stamp_too ? "stamp and record ahead" : "record ahead");
            std::vector<std::string> ahead = {"build/setup.sources"};
            if (stamp_too) ahead.push_back("build/setup.stamp");
            for (const auto& file : ahead)
                fs::last_write_time(checkout.path(file), fs::file_time_type::clock::now() + 1h);
            make();
            expect_seen_by_quillon(checkout, change);
        }
        fs::remove(checkout.path("src/lib/new.cpp"));
        fs::remove(checkout.path("src/lib/newer.cpp"));
        ASSERT_NO_FATAL_FAILURE(expect_build(checkout));
    }
}

TEST(QuillonSetup, UpToDateCheckKeepsABuildDueFoundWhileTheStampWasAhead) {
    // The clock set back, an edit, and a build that fails (or waits for another setup's lock)
    // while the stamp is still dated after now: when the clock has caught up with the stamp, the
    // edit is older than it, and the next run must still build.
    const quillon_test::TempFolder scratch("setup-clock-fail");
    Checkout checkout(scratch.dir(), true);
    ASSERT_NO_FATAL_FAILURE(expect_build(checkout));
    for (const char* file : {"build/setup.stamp", "build/setup.sources"})
        fs::last_write_time(checkout.path(file), fs::file_time_type::clock::now() + 1h);
    checkout.write("src/main.cpp", "int main() { return 1; }\n");
    const auto tool = checkout.path("tools/program");
    const auto tool_time = fs::last_write_time(tool);
    fs::rename(tool, checkout.path("program.away"));
    const auto failed = checkout.quillon({"material"});
    EXPECT_NE(failed.status, 0) << "the build needs tools/program";
    EXPECT_TRUE(failed.built);
    fs::rename(checkout.path("program.away"), tool);
    fs::last_write_time(tool, tool_time);
    const auto edited = fs::last_write_time(checkout.path("src/main.cpp"));
    for (const char* file : {"build/setup.stamp", "build/setup.sources"})
        fs::last_write_time(checkout.path(file), edited + 1ns);
    expect_seen_by_quillon(checkout, "an edit made while the stamp was ahead");
}

TEST(QuillonSetup, UpToDateCheckIsQuickInACheckoutWhosePathHoldsAnAmpersand) {
    // Where a folder's path is made from the checkout's, an & in it stays an &.
    const quillon_test::TempFolder scratch("setup-R&D");
    Checkout checkout(scratch.dir(), true);
    ASSERT_NO_FATAL_FAILURE(expect_build(checkout));
    expect_quick(checkout, "the first build");
    add_file_of_the_past(checkout, "src/lib/old.cpp");
    expect_seen_by_quillon(checkout, "a source of the past");
}

TEST(QuillonSetup, UpToDateCheckSeesASourceBroughtInWithItsTimeKept) {
    // A source edited after its output was built and before the last setup, brought in later
    // with its modification time kept: that time is not after the stamp's, but after its
    // output's, so the build makes it again. Its status time tells of it: in a later second
    // than the stamp's, which the loadable stat tells alone, in the same second, which only
    // find tells, and read by find alone.
    const quillon_test::TempFolder scratch("setup-time-kept");
    Checkout checkout(scratch.dir(), true);
    ASSERT_NO_FATAL_FAILURE(expect_build(checkout));
    enum class Read { kLoadable, kLoadableSameSecond, kFind };
    const std::vector<std::pair<Read, std::string>> reads = {
        {Read::kLoadable, "loadable stat"},
        {Read::kLoadableSameSecond, "loadable stat, changed in the stamp's second"},
        {Read::kFind, "find"},
    };
    struct Case {
        std::string how;
        bool replace;                       // else written in place
        std::chrono::seconds before_stamp;  // its modification time
    };
    const std::vector<Case> cases = {
        {"cp -a over it", false, 0s},
        {"cp -a over it", false, 1s},
        {"a copy renamed over it (rsync -a, tar x)", true, 0s},
        {"a copy renamed over it (rsync -a, tar x)", true, 1s},
    };
    const auto stamp = checkout.build_path("setup.stamp");
    int version = 0;
    for (const auto& [read, reading] : reads) {
        SCOPED_TRACE(reading);
        checkout.set_env("VELMORA_STAT_LOADABLE", read == Read::kFind ? "" : "/usr/lib/bash/stat");
        for (const auto& [how, replace, before_stamp] : cases) {
            SCOPED_TRACE(how + ", dated " + std::to_string(before_stamp.count()) +
                         " s before the stamp");
            if (read == Read::kLoadable) {
                ASSERT_NO_FATAL_FAILURE(wait_past_the_second_of(stamp));
            }
            // The program was built by an earlier setup, before the edit.
            const auto stamp_time = fs::last_write_time(stamp);
            ASSERT_NO_FATAL_FAILURE(date_program(checkout, stamp_time - 1h));
            const std::string said = "quillon v" + std::to_string(++version);
            bring_in(checkout, "tools/program", "#!/bin/sh\necho \"" + said + " $*\"\n",
                     stamp_time - before_stamp, replace);
            if (read == Read::kLoadableSameSecond) {
                ASSERT_NO_FATAL_FAILURE(
                    date_a_nanosecond_before_change(stamp, checkout.path("tools/program")));
            }
            const auto r = checkout.quillon({"material"});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, said + " material\n")
                << "./quillon ran a program older than its sources";
            EXPECT_TRUE(r.built);
            expect_quick(checkout, how);
        }
    }
}

TEST(QuillonSetup, ACheckoutNeverRunsAnotherCheckoutsProgram) {
    // A build folder's files name the checkout it was configured for: used by another (a copy
    // of the checkout with its build folder, the checkout moved, two checkouts with one
    // VELMORA_BUILD_DIR), it would build the first one's program. It is configured afresh.
    const quillon_test::TempFolder scratch("setup-other-checkout");
    const auto program = [](const std::string& whose) {
        return "#!/bin/sh\necho \"" + whose + " $*\"\n";
    };
    const auto copy = [](const fs::path& from, const fs::path& to) {
        const auto r = velmora_test::run_process({"cp", "-a", from.string(), to.string()});
        ASSERT_EQ(r.status, 0) << r.err;
    };
    const auto afresh = [](const Checkout& checkout) {
        return "[setup] the build folder " + checkout.build_folder().string() +
               " was configured for another checkout or folder: configuring it afresh for this "
               "one\n";
    };
    // The command of `checkout` prints what its own program says, after one line saying why
    // its build folder is configured again.
    const auto expect_own_program = [&](const Checkout& checkout, const std::string& whose,
                                        const std::string& change) {
        SCOPED_TRACE(change);
        const auto r = checkout.quillon({"material"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, whose + " material\n") << "another checkout's program ran";
        EXPECT_EQ(r.err.substr(0, afresh(checkout).size()), afresh(checkout));
        EXPECT_EQ(r.err.find(afresh(checkout), 1), std::string::npos);
        expect_quick(checkout, change);
    };

    Checkout original(scratch.dir(), true, "original");
    // With the fuzz build's folder, which is inside the build folder.
    const auto built = original.setup({"--fuzz"});
    ASSERT_EQ(built.status, 0) << built.err;
    copy(original.root(), scratch.dir() / "copy");
    const auto copied = Checkout::at(scratch.dir() / "copy");
    copied.write("tools/program", program("the copy's"));
    // The first configuration fails (a fault in the copy's CMakeLists.txt, mended after): the
    // next run configures again, and builds nothing with what the failure left.
    copied.write("CMakeLists.txt", std::string(kProject) + "message(FATAL_ERROR \"a typo\")\n");
    const auto failed = copied.quillon({"material"});
    EXPECT_NE(failed.status, 0);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(failed.err.substr(0, afresh(copied).size()), afresh(copied));
    copied.write("CMakeLists.txt", kProject);
    const auto mended = copied.quillon({"material"});
    EXPECT_EQ(mended.status, 0) << mended.err;
    EXPECT_EQ(mended.out, "the copy's material\n") << "another checkout's program ran";
    expect_quick(copied, "a copy with its build folder, configured again");
    const auto fuzz = copied.setup({"--fuzz"});
    EXPECT_EQ(fuzz.status, 0) << fuzz.err;
    EXPECT_NE(
        fuzz.err.find("[setup] the fuzz build's folder " + copied.build_path("fuzz").string() +
                      " was configured for another checkout or folder: configuring it afresh "
                      "for this one\n"),
        std::string::npos)
        << fuzz.err;
    std::ifstream cache(copied.build_path("fuzz/CMakeCache.txt"));
    const std::string home = "CMAKE_HOME_DIRECTORY:INTERNAL=" + copied.root().string();
    bool configured_here = false;
    for (std::string line; std::getline(cache, line);)
        configured_here = configured_here || line == home;
    EXPECT_TRUE(configured_here) << "the fuzz build still builds the original";
    expect_quick(original, "a copy of the checkout made and built");

    fs::rename(original.root(), scratch.dir() / "moved");
    copy(scratch.dir() / "moved", original.root());
    const auto moved = Checkout::at(scratch.dir() / "moved");
    moved.write("tools/program", program("the moved one's"));
    expect_own_program(moved, "the moved one's", "a checkout moved, the old place filled again");

    // Both checkouts made before either is built: their files are older than the stamp.
    Checkout first(scratch.dir(), true, "first");
    Checkout second(scratch.dir(), true, "second");
    second.write("tools/program", program("the second's"));
    for (auto* checkout : {&first, &second})
        checkout->use_build_folder(scratch.dir() / "shared-build");
    ASSERT_NO_FATAL_FAILURE(expect_build(first));
    expect_own_program(second, "the second's", "a build folder of another checkout");
    expect_own_program(first, "quillon", "the build folder back to the first checkout");

    // A link that led to the first checkout is made to lead to the second: the same path.
    const auto link = scratch.dir() / "current";
    fs::create_directory_symlink(first.root(), link);
    auto current = Checkout::at(link);
    current.use_build_folder(scratch.dir() / "shared-build");
    const auto through_link = current.quillon({"material"});
    EXPECT_EQ(through_link.out, "quillon material\n");
    EXPECT_FALSE(through_link.built) << "the first checkout by another path";
    fs::remove(link);
    fs::create_directory_symlink(second.root(), link);
    expect_own_program(current, "the second's", "a link made to lead to the other checkout");
}

TEST(QuillonSetup, ACheckoutWaitsWhileAnotherBuildsInTheirBuildFolder) {
    // Two checkouts with one VELMORA_BUILD_DIR: while the second's setup builds there, the
    // program in it is the second's before the stamp names the second. A run of the first
    // meanwhile waits for a build of its own.
    const quillon_test::TempFolder scratch("setup-shared-busy");
    Checkout first(scratch.dir(), true, "first");
    Checkout second(scratch.dir(), true, "second");
    second.write("tools/program", "#!/bin/sh\necho \"the second's $*\"\n", true);
    // The second's ring tool, which setup runs after building the program, waits for a gate
    // (a minute at most, so that nothing is left running).
    const auto waiting = scratch.dir() / "ring-tool-waiting";
    const auto gate = scratch.dir() / "gate";
    const std::string derive = kDerive;
    second.write("tools/derive",
                 "#!/bin/sh\n: >'" + waiting.string() + "'\ni=0\nuntil [ -e '" + gate.string() +
                     "' ] || [ $i -ge 1200 ]; do sleep 0.05; i=$((i + 1)); done\n" +
                     derive.substr(derive.find('\n') + 1),
                 true);
    for (auto* checkout : {&first, &second})
        checkout->use_build_folder(scratch.dir() / "shared-build");
    ASSERT_NO_FATAL_FAILURE(expect_build(first));
    struct OpenedAtTheEnd {
        fs::path gate;
        ~OpenedAtTheEnd() { std::ofstream(gate).flush(); }
    } opened{gate};
    auto second_build = std::async(std::launch::async, [&] { return second.setup(); });
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!fs::exists(waiting) && std::chrono::steady_clock::now() < deadline &&
           second_build.wait_for(10ms) != std::future_status::ready) {
    }
    ASSERT_TRUE(fs::exists(waiting)) << "the second's setup did not reach its ring tool";
    auto first_run = std::async(std::launch::async, [&] { return first.quillon({"material"}); });
    EXPECT_TRUE(wait_for_a_waiter(first.build_path("setup.lock"), first_run))
        << "the first checkout did not wait for the second's setup";
    std::ofstream(gate).flush();
    const auto built = second_build.get();
    EXPECT_EQ(built.status, 0) << built.err;
    const auto r = first_run.get();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "quillon material\n") << "the first checkout ran the second's program";
}

TEST(QuillonSetup, UpToDateCheckIsQuickAgainAfterOneBuild) {
    // Sources that one build has seen must not make every later run build again, whether read
    // by the loadable stat (in a second after the stamp's, which it tells alone) or by find.
    const quillon_test::TempFolder scratch("setup-quick-again");
    Checkout checkout(scratch.dir(), true);
    ASSERT_NO_FATAL_FAILURE(expect_build(checkout));
    // The first build made the build folder, and the checkout's files were made just before:
    // no later run needs a find to tell those changes from the stamp (find counted by a
    // stand-in ahead of it on the PATH).
    ASSERT_NO_FATAL_FAILURE(wait_past_the_second_of(checkout.build_path("setup.stamp")));
    const auto finds = scratch.dir() / "find-calls";
    checkout.write("../bin/find",
                   "#!/bin/sh\necho >>'" + finds.string() + "'\nexec /usr/bin/find \"$@\"\n", true);
    checkout.set_env("PATH", (scratch.dir() / "bin").string() + ":" + std::getenv("PATH"));
    const auto first = checkout.quillon({"material"});
    EXPECT_EQ(first.out, "quillon material\n");
    EXPECT_FALSE(first.built);
    EXPECT_FALSE(fs::exists(finds)) << "a quick run after the first build started find";
    const auto nowhere = scratch.dir() / "nowhere";
    int made = 0;
    const std::vector<std::pair<std::string, std::function<void()>>> changes = {
        {"a symbolic link that leads nowhere, tracked",
         [&] {
             const std::string name = "src/tracked-link-" + std::to_string(++made);
             fs::create_symlink(nowhere, checkout.path(name));
             checkout.git({"add", name});
         }},
        {"a symbolic link that leads nowhere, not tracked",
         [&] { fs::create_symlink(nowhere, checkout.path("src/link-" + std::to_string(++made))); }},
    };
    for (const char* loadable : {"/usr/lib/bash/stat", ""}) {
        SCOPED_TRACE(*loadable ? "loadable stat" : "find");
        checkout.set_env("VELMORA_STAT_LOADABLE", loadable);
        for (const auto& [change, make] : changes) {
            SCOPED_TRACE(change);
            make();
            // The loadable tells alone: the build in a later second than every change, the
            // check in a later second than the build.
            if (*loadable) {
                ASSERT_NO_FATAL_FAILURE(wait_past_the_second_of(checkout.path("src")));
            }
            ASSERT_NO_FATAL_FAILURE(expect_build(checkout));
            if (*loadable) {
                ASSERT_NO_FATAL_FAILURE(
                    wait_past_the_second_of(checkout.build_path("setup.stamp")));
            }
            expect_quick(checkout, change);
        }
    }

    // More files than a command line holds, read by find: a stack of 256 KiB leaves programs a
    // command line of 128 KiB, which 1500 paths of some 150 bytes overfill.
    for (int i = 0; i < 1500; ++i)
        checkout.write("vendor/" + std::string(100, 'v') + std::to_string(i), "");
    ASSERT_NO_FATAL_FAILURE(expect_build(checkout));
    checkout.set_env("VELMORA_STAT_LOADABLE", "");
    checkout.run_under({"prlimit", "--stack=262144"});
    const auto r = checkout.quillon({"material"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "quillon material\n");
    EXPECT_FALSE(r.built) << "more sources than a command line holds taken for changed";
}

TEST(QuillonSetup, EveryPathToTheCheckoutBuildsItsOwnProgram) {
    // The system follows a link before "..", CMake reads such a path as text: a checkout, or a
    // build folder, reached through link/.. must still build its own program from its own
    // sources. A build folder that is a link must still let runs be quick.
    const quillon_test::TempFolder scratch("setup-paths");
    fs::create_directories(scratch.dir() / "real/elsewhere");
    fs::create_directories(scratch.dir() / "home");
    const auto from = scratch.dir() / "home/link";
    fs::create_directory_symlink("../real/elsewhere", from);
    // From home/link, ../a is real/a to the system and home/a to CMake, where another checkout
    // is built, and ../b-build is real/b-build to the system and home/b-build to CMake, where
    // that one is built too.
    Checkout decoy(scratch.dir() / "home", true, "a");
    decoy.write("tools/program", "#!/bin/sh\necho \"the other checkout $*\"\n", true);
    ASSERT_NO_FATAL_FAILURE(expect_build(decoy));
    decoy.use_build_folder(scratch.dir() / "home/b-build");
    ASSERT_NO_FATAL_FAILURE(expect_build(decoy));
    struct Case {
        std::string how;
        std::string name;   // of the checkout, in real/
        std::string typed;  // ./quillon, as typed in home/link (empty: its full path)
        std::string build;  // VELMORA_BUILD_DIR, as named there (empty: none)
    };
    const std::vector<Case> cases = {
        {"the checkout as link/..", "a", "../a/quillon", ""},
        {"the build folder as link/..", "b", "", "../b-build"},
    };
    for (const auto& [how, name, typed, build] : cases) {
        SCOPED_TRACE(how);
        Checkout checkout(scratch.dir() / "real", true, name);
        if (!build.empty()) checkout.use_build_folder(scratch.dir() / "real/b-build", build);
        const auto run = [&] {
            return checkout.quillon_from(
                from, typed.empty() ? checkout.path("quillon").string() : typed, {"material"});
        };
        // Built by its own path first.
        ASSERT_NO_FATAL_FAILURE(expect_build(checkout));
        for (const std::string version : {"v1", "v2"}) {
            const std::string said = how + " " + version;
            checkout.write("tools/program", "#!/bin/sh\necho \"" + said + " $*\"\n", true);
            const auto r = run();
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, said + " material\n");
        }
        const auto again = run();
        EXPECT_EQ(again.out, how + " v2 material\n");
        EXPECT_FALSE(again.built);
        EXPECT_EQ(again.git_calls, 0);
    }

    // build, a link to a folder elsewhere: the link is no source.
    Checkout linked(scratch.dir(), true, "linked");
    fs::create_directory_symlink(scratch.dir() / "real/elsewhere", linked.path("build"));
    ASSERT_NO_FATAL_FAILURE(expect_build(linked));
    ASSERT_NO_FATAL_FAILURE(wait_past_the_second_of(linked.build_path("setup.stamp")));
    expect_quick(linked, "a build folder that is a link");
}

TEST(QuillonSetup, ASetupWaitingForAnothersLockSaysSo) {
    // Another setup holds the lock (here the test): one line on standard error says what this
    // one waits for, and it builds once the lock is free.
    const quillon_test::TempFolder scratch("setup-lock");
    Checkout checkout(scratch.dir(), true);
    ASSERT_NO_FATAL_FAILURE(expect_build(checkout));
    checkout.write("src/main.cpp", "int main() { return 2; }\n");
    const auto lock = checkout.build_path("setup.lock");
    const int held = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    auto waiting = std::async(std::launch::async, [&] { return checkout.setup(); });
    // The lock is given up once the setup waits for it.
    const bool waited = wait_for_a_waiter(lock, waiting);
    ::close(held);
    const auto r = waiting.get();
    EXPECT_TRUE(waited) << "the setup did not wait for the lock";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const std::string said =
        "[setup] waiting for another setup to finish (lock: " + lock.string() + ")\n";
    EXPECT_EQ(r.err.substr(0, said.size()), said);
    EXPECT_EQ(r.err.find(said, 1), std::string::npos) << "said more than once";
    EXPECT_TRUE(r.built);
}

}  // namespace setup_test
