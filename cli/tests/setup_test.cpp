// scripts/setup and ./quillon, run in checkouts of their own: a CMake project without a compiler
// whose quillon program is made by a shell script from src/main.sh and the files it "use"s from
// an include folder outside the checkout (a package's headers), with a dependency file naming
// them that the C preprocessor writes, so that a build takes a moment, the checkout can be
// changed at will, and ninja reads the paths as it reads a C++ object's. Whether a run builds,
// and which program it runs, is the question.
// SETUP_TEST_SCRIPTS names another tree whose quillon and scripts/ to run instead, to show that
// a case fails there.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <optional>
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
# Ninja reads the dependency file as the compiler wrote it, as it reads an object's; CMake's
# rewriting of it (the new policy) writes a $ in a path unescaped.
cmake_policy(SET CMP0116 OLD)
option(VELMORA_WERROR "" ON)
set(GREETING "" CACHE STRING "Said before the program's own words")
set(INCLUDE_DIR ${CMAKE_SOURCE_DIR}/../include CACHE PATH "Where the program's sources find what they use")
set(program ${CMAKE_BINARY_DIR}/cli/quillon)
set(tool ${CMAKE_BINARY_DIR}/platform/ring_proof/derive-lagrange-bases)
add_custom_command(OUTPUT ${program}
    COMMAND ${CMAKE_SOURCE_DIR}/tools/cc ${program} ${CMAKE_SOURCE_DIR}/src/main.sh ${INCLUDE_DIR}
        "${GREETING}"
    DEPENDS ${CMAKE_SOURCE_DIR}/src/main.sh ${CMAKE_SOURCE_DIR}/tools/cc
    DEPFILE cli/quillon.d VERBATIM)
add_custom_target(quillon ALL DEPENDS ${program})
add_custom_command(OUTPUT ${tool} DEPENDS ${CMAKE_SOURCE_DIR}/tools/derive
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/tools/derive ${tool} VERBATIM)
add_custom_target(derive-lagrange-bases ALL DEPENDS ${tool})
add_custom_target(velmora_fuzz)
)";

// The compiler: the program is the source with each line "use <file>" replaced by that file of
// the include folder, written beside and renamed over the old one as a linker does. The
// dependency file, which names what it read, is the C preprocessor's (its escapes are what
// ninja reads of a path), for the program as named in the build folder (it runs there).
// `before` runs first (a test's gate or counter).
std::string compiler(const std::string& before = "") {
    return "#!/bin/sh\n" + before + R"(out=$1 src=$2 inc=$3 greeting=$4
includes="#include \"${src##*/}\""
{
    echo '#!/bin/sh'
    [ -z "$greeting" ] || printf 'printf "%%s " "%s"\n' "$greeting"
    while IFS= read -r line; do
        case $line in
        "use "*) cat "$inc/${line#use }" || exit 1
            includes="$includes
#include \"${line#use }\"" ;;
        *) printf '%s\n' "$line" ;;
        esac
    done <"$src"
} >"$out.new" || exit 1
printf '%s\n' "$includes" |
    cpp -M -MQ "${out#"$PWD"/}" -MF "$out.d" -iquote "${src%/*}" -I "$inc" -x c - &&
    chmod +x "$out.new" && mv -f "$out.new" "$out"
)";
}

constexpr const char* kDerive = R"(#!/bin/sh
for name in lagrange-basis-512 lagrange-basis-16384 window-table-512 window-table-16384; do
    : >"${1%/*}/$name.bin"
done
)";

// A program source that says `words`, then its arguments.
std::string program(const std::string& words) {
    return "echo \"" + words + " $*\"\n";
}

// What a run of setup did. `built`: it went past the up-to-date check (which leaves the log
// alone).
struct SetupRun {
    int status = -1;
    std::string out;
    std::string err;
    bool built = false;
};

fs::path scripts_from() {
    const char* other = std::getenv("SETUP_TEST_SCRIPTS");
    return other && *other ? fs::path(other) : fs::path(VELMORA_SOURCE_ROOT);
}

std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& file, const std::string& content, bool executable = false) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
    if (executable) fs::permissions(file, fs::perms::owner_exec, fs::perm_options::add);
}

void run_ok(const std::vector<std::string>& argv) {
    velmora_test::ProcessOptions options;
    options.timeout = 60s;
    const auto r = velmora_test::run_process(argv, options);
    ASSERT_EQ(r.status, 0) << argv.front() << ": " << r.err;
}

class Checkout {
  public:
    Checkout(const fs::path& parent, bool with_git, const std::string& name = "")
        : Checkout(parent / (name.empty() ? (with_git ? "git" : "plain") : name)) {
        for (const char* script : {"quillon", "scripts/setup", "scripts/up-to-date"})
            write(script, read(scripts_from() / script), true);
        write("scripts/apt-packages.txt", "");
        write(".gitignore", read(fs::path(VELMORA_SOURCE_ROOT) / ".gitignore"));
        write("CMakeLists.txt", kProject);
        write("tools/cc", compiler(), true);
        write("tools/derive", kDerive, true);
        write("src/main.sh", program("quillon"));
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
    void git(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {"git", "-C", root_.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto r = velmora_test::run_process(argv);
        EXPECT_EQ(r.status, 0) << r.err;
    }
    void write(const std::string& name, const std::string& content, bool executable = false) const {
        write_file(path(name), content, executable);
    }

    SetupRun setup(const std::vector<std::string>& args = {"--quillon"},
                   const std::map<std::string, std::string>& env = {}) const {
        return run(path("scripts/setup").string(), args, env);
    }
    // ./quillon: setup --quillon when a build is due, then the program.
    SetupRun quillon(const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env = {}) const {
        return run(path("quillon").string(), args, env);
    }
    // ./quillon with its standard error redirected as `redirect` says (a shell's words).
    SetupRun quillon_with(const std::string& redirect, const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {"-c", "exec \"$0\" \"$@\" " + redirect,
                                         path("quillon").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return run("sh", argv, {});
    }
    // ./quillon as typed in the folder `cwd`.
    SetupRun quillon_from(const fs::path& cwd, const std::string& typed,
                          const std::vector<std::string>& args) const {
        return run(typed, args, {}, cwd);
    }

  private:
    explicit Checkout(const fs::path& root) : root_(root), build_(root / "build") {}

    // Runs in the checkout unless told otherwise: never in the tests' own folder, where a
    // relative VELMORA_BUILD_DIR would name a folder beside the project.
    SetupRun run(const std::string& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env,
                 const std::optional<fs::path>& cwd = std::nullopt) const {
        const auto log = build_path("setup.log");
        const std::string untouched = "not rebuilt\n";
        if (fs::exists(log.parent_path())) std::ofstream(log) << untouched;
        velmora_test::ProcessOptions options;
        options.timeout = 60s;
        // As a shell leaves it: the path as typed, links and all.
        options.cwd = cwd.value_or(root_).string();
        options.env["PWD"] = options.cwd;
        // A checkout without git must not find one in the folders above it.
        options.env["GIT_CEILING_DIRECTORIES"] = root_.parent_path().string();
        for (const char* name : {"VELMORA_BUILD_DIR", "VELMORA_WERROR", "CI"})
            options.env[name] = std::nullopt;
        for (const auto& [name, value] : env_)
            options.env[name] = value;
        for (const auto& [name, value] : env)
            options.env[name] = value;
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto r = velmora_test::run_process(argv, options);
        return {r.status, r.out, r.err, read(log) != untouched};
    }

    fs::path root_;
    fs::path build_;
    std::map<std::string, std::string> env_;
};

// Two checkouts with one build folder (VELMORA_BUILD_DIR): the first's program says "quillon",
// the second's "the second's".
struct SharedBuildFolder {
    Checkout first;
    Checkout second;
    explicit SharedBuildFolder(const fs::path& scratch)
        : first(scratch, true, "first"), second(scratch, true, "second") {
        second.write("src/main.sh", program("the second's"));
        for (auto* checkout : {&first, &second})
            checkout->use_build_folder(scratch / "shared-build");
    }
};

// A setup that builds (the first one configures too).
void expect_build(const Checkout& checkout) {
    const auto r = checkout.setup();
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(r.built);
}

// Up to date: nothing printed, nothing built.
void expect_quick(const Checkout& checkout, const std::string& after) {
    SCOPED_TRACE("the run after " + after);
    const auto r = checkout.setup();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_FALSE(r.built);
}

// ./quillon prints what `words` says of its arguments, having built (or not) first, and
// nothing else; then the check is quick.
void expect_program(const Checkout& checkout, const std::string& words, bool built,
                    const std::string& after) {
    SCOPED_TRACE(after);
    const auto r = checkout.quillon({"material"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, words + " material\n");
    EXPECT_EQ(r.built, built) << (built ? "a program older than its sources ran"
                                        : "a build where ninja had nothing to do");
    if (!built) {
        EXPECT_EQ(r.err, "");
    }
    expect_quick(checkout, after);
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

// Waits until `file` exists or `run` has ended: true in the first case.
template <typename Result>
bool wait_for_file(const fs::path& file, std::future<Result>& run) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!fs::exists(file) && std::chrono::steady_clock::now() < deadline &&
           run.wait_for(10ms) != std::future_status::ready) {
    }
    return fs::exists(file);
}

// Shell lines that mark `waiting`, then wait for `gate` (a minute at most, so that nothing is
// left running).
std::string wait_at_gate(const fs::path& waiting, const fs::path& gate) {
    return ": >'" + waiting.string() + "'\ni=0\nuntil [ -e '" + gate.string() +
           "' ] || [ $i -ge 1200 ]; do sleep 0.05; i=$((i + 1)); done\n";
}

// The folders of PATH, in order.
std::vector<fs::path> path_folders() {
    const std::string path = std::getenv("PATH");
    std::vector<fs::path> folders;
    for (std::size_t at = 0; at <= path.size();) {
        const auto end = std::min(path.find(':', at), path.size());
        folders.emplace_back(path.substr(at, end - at));
        at = end + 1;
    }
    return folders;
}

// The program `name` as PATH finds it.
fs::path on_path(const std::string& name) {
    for (const auto& folder : path_folders()) {
        const auto candidate = folder / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    ADD_FAILURE() << name << " is not on PATH";
    return name;
}

// Opens the gate when the test ends, however it ends.
struct OpenedAtTheEnd {
    fs::path gate;
    ~OpenedAtTheEnd() { std::ofstream(gate).flush(); }
};

TEST(QuillonSetup, RunsPrintOnlyTheProgramAndBuildWhatSetupNoLongerHas) {
    // Up to date, ./quillon prints the program's lines and nothing else. What setup installed,
    // derived or was told (the settings) is checked by itself: each change builds once, then
    // runs are quick again.
    const quillon_test::TempFolder scratch("setup-quick");
    Checkout checkout(scratch.dir(), true);
    ASSERT_NO_FATAL_FAILURE(expect_build(checkout));
    expect_quick(checkout, "the first build");
    const auto r = checkout.quillon({"payload-field", "x"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "quillon payload-field x\n");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(r.built);

    const std::vector<std::pair<std::string, std::function<void()>>> changes = {
        {"the program removed", [&] { fs::remove(checkout.build_path("cli/quillon")); }},
        {"a derived ring file removed",
         [&] { fs::remove(checkout.path("data/ring/window-table-512.bin")); }},
        {"the stamp removed", [&] { fs::remove(checkout.build_path("setup.stamp")); }},
        {"the build files removed", [&] { fs::remove(checkout.build_path("build.ninja")); }},
    };
    for (const auto& [change, make] : changes) {
        SCOPED_TRACE(change);
        make();
        const auto seen = checkout.setup();
        EXPECT_EQ(seen.status, 0) << seen.err;
        EXPECT_EQ(seen.out, "");
        EXPECT_TRUE(seen.built) << "not seen";
        expect_quick(checkout, change);
    }
    EXPECT_TRUE(fs::exists(checkout.path("data/ring/window-table-512.bin")));

    // Files a user makes at the top of the checkout are none of the build's business.
    checkout.write("alice.json", R"({"mnemonic":"not a real one"})");
    checkout.write("state/alice/journal", "{}");
    expect_quick(checkout, "a material file and a state folder at the top");

    // Other settings build again; the fuzz build once. The full setup has nothing to add here.
    EXPECT_TRUE(checkout.setup({"--quillon"}, {{"VELMORA_WERROR", "OFF"}}).built);
    EXPECT_NE(read(checkout.build_path("CMakeCache.txt")).find("VELMORA_WERROR:BOOL=OFF\n"),
              std::string::npos);
    EXPECT_TRUE(checkout.setup().built);
    expect_quick(checkout, "warnings errors again");
    const auto full = checkout.setup({});
    EXPECT_EQ(full.out + full.err, "");
    EXPECT_FALSE(full.built);
    EXPECT_TRUE(checkout.setup({"--fuzz"}).built);
    const auto again = checkout.setup({"--fuzz"});
    EXPECT_EQ(again.out + again.err, "");
    EXPECT_FALSE(again.built);
}

TEST(QuillonSetup, RunsWhatACmakeBuildWouldBuild) {
    // Each row: a change that a plain `cmake --build build --target quillon` builds (or, the
    // last rows, finds nothing to build for), and the program ./quillon must run after it.
    const quillon_test::TempFolder scratch("setup-as-ninja");
    struct Case {
        std::string what;
        std::function<void(Checkout&)> prepare;  // before the first build
        std::function<void(Checkout&)> change;
        std::string words;  // what the program says after the change
        bool built;         // ./quillon builds before it runs it
    };
    const auto edit = [](Checkout& checkout) {
        checkout.write("src/main.sh", program("quillon edited"));
    };
    const std::vector<Case> cases = {
        {"a folder replaced by a copy edited elsewhere and built with another build between",
         nullptr,
         [&](Checkout& checkout) {
             const auto elsewhere = checkout.root().parent_path() / "edited-src";
             fs::copy(checkout.path("src"), elsewhere, fs::copy_options::recursive);
             write_file(elsewhere / "main.sh", program("quillon edited"));
             ASSERT_EQ(checkout.setup({}).status, 0);
             fs::remove_all(checkout.path("src"));
             fs::rename(elsewhere, checkout.path("src"));
         },
         "quillon edited", true},
        {"the build folder configured again by hand", nullptr,
         [](Checkout& checkout) {
             run_ok({"cmake", "-S", checkout.root().string(), "-B",
                     checkout.build_folder().string(), "-DGREETING=hello"});
         },
         "hello quillon", true},
        {"a header outside the checkout upgraded",
         [](Checkout& checkout) {
             write_file(checkout.root().parent_path() / "include/words.sh", program("words v1"));
             checkout.write("src/main.sh", "use words.sh\n");
         },
         [](Checkout& checkout) {
             write_file(checkout.root().parent_path() / "include/words.sh", program("words v2"));
         },
         "words v2", true},
        {"a checkout without .git in a folder that another repository ignores",
         [](Checkout& checkout) {
             // The checkout is outer/vendor/plain: outer's git must be found from it.
             const auto outer = checkout.root().parent_path().parent_path();
             write_file(outer / ".gitignore", "vendor/\n");
             run_ok({"git", "-C", outer.string(), "init", "-q"});
             checkout.set_env("GIT_CEILING_DIRECTORIES", outer.parent_path().string());
         },
         edit, "quillon edited", true},
        {"a build folder named out inside the checkout",
         [](Checkout& checkout) { checkout.use_build_folder(checkout.path("out"), "out"); },
         [](Checkout&) {}, "quillon", false},
        {"a material file at the top of a checkout whose repository git refuses",
         [](Checkout& checkout) {
             // As git answers root in a checkout of another user's.
             checkout.write("../bin/git",
                            "#!/bin/sh\necho 'fatal: detected dubious ownership in repository' "
                            ">&2\nexit 128\n",
                            true);
             checkout.set_env("PATH", checkout.path("../bin").string() + ":" + std::getenv("PATH"));
         },
         [](Checkout& checkout) {
             checkout.write("alice.json", R"({"mnemonic":"not a real one"})");
         },
         "quillon", false},
        {"a source changed in the nanosecond after the program", nullptr,
         [&](Checkout& checkout) {
             const auto built = fs::last_write_time(checkout.build_path("cli/quillon"));
             edit(checkout);
             fs::last_write_time(checkout.path("src/main.sh"), built + 1ns);
         },
         "quillon edited", true},
        {"a source brought in with its time kept, newer than the program, after another build",
         nullptr,
         [&](Checkout& checkout) {
             const auto built = fs::last_write_time(checkout.build_path("cli/quillon"));
             ASSERT_EQ(checkout.setup({}).status, 0);
             // As tar x and rsync -a leave it: a new file, dated, renamed over the old one.
             checkout.write("src/main.sh.incoming", program("quillon edited"));
             fs::last_write_time(checkout.path("src/main.sh.incoming"), built + 1ms);
             fs::rename(checkout.path("src/main.sh.incoming"), checkout.path("src/main.sh"));
         },
         "quillon edited", true},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto folder = scratch.dir() / ("row-" + std::to_string(++row)) / "outer/vendor";
        const bool with_git = c.what.find("without .git") == std::string::npos;
        Checkout checkout(folder, with_git);
        if (c.prepare) c.prepare(checkout);
        ASSERT_NO_FATAL_FAILURE(expect_build(checkout));
        ASSERT_NO_FATAL_FAILURE(c.change(checkout));
        expect_program(checkout, c.words, c.built, c.what);
    }
}

TEST(QuillonSetup, RunsAskTheNinjaTheBuildFolderWasConfiguredWith) {
    // cmake --build runs the ninja that the configure found, whatever PATH says later; so do the
    // runs' dry runs. Another ninja first on PATH (a virtual environment's, a newer one that
    // would start the build's logs over) is never asked, and a PATH without ninja leaves the
    // runs as quick. Once the configure's ninja no longer runs, setup configures with PATH's, once.
    const quillon_test::TempFolder scratch("setup-ninja");
    const std::string path = std::getenv("PATH");
    const auto asked = scratch.dir() / "asked";
    // The configure's ninja: the real one, noting each call, by an interpreter of its folder's.
    const auto venv = scratch.dir() / "venv/bin";
    const auto make_venv = [&] {
        fs::create_directories(venv);
        fs::create_symlink("/bin/sh", venv / "sh");
        write_file(venv / "ninja",
                   "#!" + (venv / "sh").string() + "\necho \"$*\" >>'" + asked.string() +
                       "'\nexec '" + on_path("ninja").string() + "' \"$@\"\n",
                   true);
    };
    make_venv();
    // Another one, which must never be asked.
    const auto other_asked = scratch.dir() / "other-asked";
    write_file(scratch.dir() / "other/ninja",
               "#!/bin/sh\necho \"$*\" >>'" + other_asked.string() + "'\nexit 1\n", true);
    // A PATH without ninja: links to every other program of PATH.
    const auto without = scratch.dir() / "without-ninja";
    fs::create_directories(without);
    for (const auto& folder : path_folders()) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec)) {
            const auto name = entry.path().filename();
            if (name != "ninja" && !fs::exists(fs::symlink_status(without / name)))
                fs::create_symlink(entry.path(), without / name);
        }
    }

    Checkout checkout(scratch.dir(), true);
    const auto built = checkout.setup(
        {"--quillon"}, {{"PATH", (scratch.dir() / "venv/bin").string() + ":" + path}});
    ASSERT_EQ(built.status, 0) << built.err;
    fs::remove(asked);
    const std::vector<std::pair<std::string, std::string>> paths = {
        {"the configure's ninja no longer on PATH", path},
        {"another ninja first on PATH", (scratch.dir() / "other").string() + ":" + path},
        {"no ninja on PATH", without.string()},
    };
    int version = 0;
    for (const auto& [what, run_path] : paths) {
        SCOPED_TRACE(what);
        const auto quick = checkout.quillon({"material"}, {{"PATH", run_path}});
        EXPECT_EQ(
            quick.out,
            "quillon" + std::string(version ? " v" + std::to_string(version) : "") + " material\n");
        EXPECT_EQ(quick.err, "");
        EXPECT_FALSE(quick.built) << "a build where the build folder's ninja had nothing to do";
        EXPECT_EQ(read(asked), "-n quillon\n") << "the build folder's ninja was not asked";
        fs::remove(asked);
        // An edit builds once, with the configure's ninja, then runs are quick again.
        const std::string words = "quillon v" + std::to_string(++version);
        checkout.write("src/main.sh", program(words));
        const auto edited = checkout.quillon({"material"}, {{"PATH", run_path}});
        EXPECT_EQ(edited.status, 0) << edited.err;
        EXPECT_EQ(edited.out, words + " material\n");
        EXPECT_TRUE(edited.built);
        const auto again = checkout.quillon({"material"}, {{"PATH", run_path}});
        EXPECT_EQ(again.out + again.err, words + " material\n");
        EXPECT_FALSE(again.built);
        fs::remove(asked);
    }
    EXPECT_FALSE(fs::exists(other_asked)) << "asked: " << read(other_asked);

    // The configure's ninja no longer runs: its interpreter removed, then (configured with it
    // again by hand) the ninja itself with its folder.
    const std::vector<std::pair<std::string, std::function<void()>>> breaks = {
        {"its interpreter removed", [&] { fs::remove(venv / "sh"); }},
        {"its folder removed", [&] { fs::remove_all(scratch.dir() / "venv"); }},
    };
    for (const auto& [what, make] : breaks) {
        SCOPED_TRACE(what);
        if (!fs::exists(venv / "sh")) {
            fs::remove_all(scratch.dir() / "venv");
            make_venv();
            run_ok({"cmake", "-DCMAKE_MAKE_PROGRAM=" + (venv / "ninja").string(),
                    checkout.build_folder().string()});
            ASSERT_EQ(checkout.setup().status, 0);
        }
        make();
        const auto r = checkout.quillon({"material"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "quillon v3 material\n");
        const std::string said = "[setup] the build folder " + checkout.build_folder().string() +
                                 " was configured to build with " + (venv / "ninja").string() +
                                 ", which no longer runs: configuring it with the ninja on PATH\n";
        EXPECT_EQ(r.err.substr(0, said.size()), said);
        expect_quick(checkout, what);
    }
}

TEST(QuillonSetup, TwoRunsBuildOnceAndNeverRunAProgramBeingMade) {
    // A run that finds a build due while another run builds waits for it, builds nothing
    // itself, and runs the program that build made, never the one being written (here a
    // program that says "partial" until the build is let through). Where the program was
    // removed, ninja's dry run finds nothing to do while it is being written again. A build that
    // takes more than a second says so on standard error; standard output is the program's
    // alone.
    const quillon_test::TempFolder scratch("setup-two-runs");
    Checkout checkout(scratch.dir(), true);
    const auto waiting = scratch.dir() / "compiler-waiting";
    const auto gate = scratch.dir() / "gate";
    const auto builds = scratch.dir() / "builds";
    OpenedAtTheEnd opened{gate};
    checkout.write("tools/cc",
                   compiler("echo >>'" + builds.string() +
                            "'\nprintf '#!/bin/sh\\necho \"partial $*\"\\n' >\"$1\" && "
                            "chmod +x \"$1\"\n" +
                            wait_at_gate(waiting, gate)),
                   true);
    std::ofstream(gate).flush();
    ASSERT_NO_FATAL_FAILURE(expect_build(checkout));
    const std::vector<std::pair<std::string, std::function<void()>>> changes = {
        {"a source edited", [&] { checkout.write("src/main.sh", program("quillon v2")); }},
        {"the program removed", [&] { fs::remove(checkout.build_path("cli/quillon")); }},
    };
    for (const auto& [change, make] : changes) {
        SCOPED_TRACE(change);
        for (const auto& file : {gate, waiting, builds})
            fs::remove(file);
        make();
        auto first = std::async(std::launch::async, [&] { return checkout.quillon({"material"}); });
        ASSERT_TRUE(wait_for_file(waiting, first)) << "the first run did not build";
        auto second =
            std::async(std::launch::async, [&] { return checkout.quillon({"material"}); });
        EXPECT_TRUE(wait_for_a_waiter(checkout.build_folder(), second))
            << "the second run did not wait for the first one's build";
        // Long enough for the first to say it builds.
        std::this_thread::sleep_for(1500ms);
        std::ofstream(gate).flush();
        const auto built = first.get();
        for (const auto& r : {built, second.get()}) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, "quillon v2 material\n") << "a run ran the program being made";
        }
        EXPECT_EQ(read(builds), "\n") << "the program was built more than once";
        const std::string said =
            "[setup] building quillon (log: " + checkout.build_path("setup.log").string() + ")\n";
        EXPECT_EQ(built.err.substr(0, said.size()), said);
        EXPECT_NE(built.err.find("\n[setup] built quillon in "), std::string::npos) << built.err;
    }
}

TEST(QuillonSetup, ACheckoutNeverRunsAnotherCheckoutsProgram) {
    // A build folder's files name the checkout it was configured for: used by another (a copy
    // of the checkout with its build folder, the checkout moved, two checkouts with one
    // VELMORA_BUILD_DIR), it would build the first one's program. It is configured afresh.
    const quillon_test::TempFolder scratch("setup-other-checkout");
    const auto copy = [](const fs::path& from, const fs::path& to) {
        ASSERT_NO_FATAL_FAILURE(run_ok({"cp", "-a", from.string(), to.string()}));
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
    copied.write("src/main.sh", program("the copy's"));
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
    const std::string home = "CMAKE_HOME_DIRECTORY:INTERNAL=" + copied.root().string() + "\n";
    EXPECT_NE(read(copied.build_path("fuzz/CMakeCache.txt")).find(home), std::string::npos)
        << "the fuzz build still builds the original";
    expect_quick(original, "a copy of the checkout made and built");

    fs::rename(original.root(), scratch.dir() / "moved");
    copy(scratch.dir() / "moved", original.root());
    const auto moved = Checkout::at(scratch.dir() / "moved");
    moved.write("src/main.sh", program("the moved one's"));
    expect_own_program(moved, "the moved one's", "a checkout moved, the old place filled again");

    SharedBuildFolder shared(scratch.dir());
    auto& [first, second] = shared;
    ASSERT_NO_FATAL_FAILURE(expect_build(first));
    expect_own_program(second, "the second's", "a build folder of another checkout");
    expect_own_program(first, "quillon", "the build folder back to the first checkout");
    // The second's program built there by hand, in a folder configured afresh for the second: the
    // stamp still names the first.
    const auto folder = first.build_folder().string();
    ASSERT_NO_FATAL_FAILURE(run_ok({"cmake", "--fresh", "-G", "Ninja", "-S", second.root().string(),
                                    "-B", folder, "-DVELMORA_WERROR=ON"}));
    ASSERT_NO_FATAL_FAILURE(run_ok({"cmake", "--build", folder, "--target", "quillon"}));
    expect_own_program(first, "quillon", "the folder configured and built by hand for the second");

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
    SharedBuildFolder shared(scratch.dir());
    auto& [first, second] = shared;
    // The second's ring tool, which setup runs after building the program, waits for a gate.
    const auto waiting = scratch.dir() / "ring-tool-waiting";
    const auto gate = scratch.dir() / "gate";
    const std::string derive = kDerive;
    second.write("tools/derive",
                 "#!/bin/sh\n" + wait_at_gate(waiting, gate) + derive.substr(derive.find('\n') + 1),
                 true);
    ASSERT_NO_FATAL_FAILURE(expect_build(first));
    OpenedAtTheEnd opened{gate};
    auto second_build = std::async(std::launch::async, [&] { return second.setup(); });
    ASSERT_TRUE(wait_for_file(waiting, second_build))
        << "the second's setup did not reach its ring tool";
    auto first_run = std::async(std::launch::async, [&] { return first.quillon({"material"}); });
    EXPECT_TRUE(wait_for_a_waiter(first.build_folder(), first_run))
        << "the first checkout did not wait for the second's setup";
    std::ofstream(gate).flush();
    const auto built = second_build.get();
    EXPECT_EQ(built.status, 0) << built.err;
    const auto r = first_run.get();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "quillon material\n") << "the first checkout ran the second's program";
}

TEST(QuillonSetup, ARunStoppedInItsDryRunLooksAgainBeforeItRunsTheProgram) {
    // A run stopped after ninja's dry run (a terminal's Ctrl-Z, a machine swapping) may wake
    // after another checkout's setup has built in their shared build folder: it must not run the
    // program it finds there then.
    const quillon_test::TempFolder scratch("setup-stopped-run");
    SharedBuildFolder shared(scratch.dir());
    auto& [first, second] = shared;
    // The first's configure finds a ninja that holds back the answer of a dry run until a gate
    // opens; the second's finds the real one.
    const auto stopped = scratch.dir() / "dry-run-done";
    const auto gate = scratch.dir() / "gate";
    OpenedAtTheEnd opened{gate};
    write_file(scratch.dir() / "bin/ninja",
               "#!/bin/sh\n[ \"$1\" = -n ] || exec '" + on_path("ninja").string() +
                   "' \"$@\"\nsaid=$('" + on_path("ninja").string() +
                   "' \"$@\" 2>&1)\nstatus=$?\n" + wait_at_gate(stopped, gate) +
                   "printf '%s\\n' \"$said\"\nexit $status\n",
               true);
    first.set_env("PATH", (scratch.dir() / "bin").string() + ":" + std::getenv("PATH"));
    ASSERT_NO_FATAL_FAILURE(expect_build(first));
    auto run = std::async(std::launch::async, [&] { return first.quillon({"material"}); });
    ASSERT_TRUE(wait_for_file(stopped, run)) << "the run made no dry run";
    const auto built = second.setup();
    EXPECT_EQ(built.status, 0) << built.err;
    std::ofstream(gate).flush();
    const auto r = run.get();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "quillon material\n") << "the run ran the other checkout's program";
}

TEST(QuillonSetup, ABuildGoesOnWithoutStandardErrorOrWithALogThatIsNoFile) {
    // Standard error closed or full: the lines that announce a build cannot be written, and the
    // build goes on without them. A log left as a link to a device is replaced by a file, so
    // that nothing reads from the device for ever.
    const quillon_test::TempFolder scratch("setup-no-stderr");
    Checkout checkout(scratch.dir(), true);
    // Slow enough for setup to announce the build.
    checkout.write("tools/cc", compiler("sleep 1.5\n"), true);
    ASSERT_NO_FATAL_FAILURE(expect_build(checkout));
    struct Case {
        std::string what;
        std::string redirect;
        bool log_to_device;
    };
    const std::vector<Case> cases = {
        {"standard error closed", "2>&-", false},
        {"standard error on a full device", "2>/dev/full", false},
        {"the log a link to a full device", "", true},
    };
    int version = 0;
    for (const auto& [what, redirect, log_to_device] : cases) {
        SCOPED_TRACE(what);
        const std::string words = "quillon v" + std::to_string(++version);
        checkout.write("src/main.sh", program(words));
        if (log_to_device) {
            fs::remove(checkout.build_path("setup.log"));
            fs::create_symlink("/dev/full", checkout.build_path("setup.log"));
        }
        const auto r = checkout.quillon_with(redirect, {"material"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, words + " material\n");
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(checkout.build_path("setup.log"))));
        expect_quick(checkout, what);
    }
}

TEST(QuillonSetup, EveryCheckoutPathIsBuiltOrRefusedInOneLine) {
    // Each printable ASCII punctuation character, a space and a tab, in a folder name of the
    // checkout's path or of the build folder's: either the tools read it (ninja, the compiler's
    // dependency file, CMake), and a run after the first is quick, or setup refuses the path at
    // once, in one line naming it and the fix that applies, before it configures anything.
    const quillon_test::TempFolder scratch("setup-path-chars");
    struct Case {
        std::string folder;      // the folder name that holds the character
        std::string refused;     // how the refusal names it; empty: built
        bool innermost = false;  // the folder is the checkout or the build folder itself
    };
    std::vector<Case> cases;
    for (const char c : std::string("!\"#$%&'()*+,-.:;<=>?@[\\]^_`{|}~ \t")) {
        const std::string built = "!%()+,-.:=@_{}~ ";
        const std::string refused = c == '\t'              ? "a tab"
                                    : c == '[' || c == ']' ? "a [ or ] without its pair"
                                                           : std::string(1, c);
        cases.push_back(
            {std::string("x") + c + "y", built.find(c) != std::string::npos ? "" : refused});
    }
    cases.push_back({"x[1]y", ""});
    cases.push_back({"x  y", ""});
    cases.push_back({"x\u00e9y", ""});
    cases.push_back({"x*&y", "* and &"});
    cases.push_back({"x$(y)", "$"});
    // A name's last line break, which a command's output would drop.
    cases.push_back({"x\n", "a control character", true});
    // The path as the refusal shows it: as bash quotes it where it holds a tab or a line break.
    const auto shown = [](const fs::path& path) {
        std::string quoted;
        for (const char c : path.string())
            quoted += c == '\t' ? "\\t" : c == '\n' ? "\\n" : std::string(1, c);
        return quoted == path.string() ? quoted : "$'" + quoted + "'";
    };
    // Eight checkouts at a time, each case in two: the character in the checkout's path, and in
    // the build folder's of a checkout elsewhere.
    int made = 0;
    for (std::size_t from = 0; from < cases.size(); from += 4) {
        std::vector<Checkout> checkouts;
        std::vector<std::string> expected;
        std::vector<std::string> what;
        for (std::size_t i = from; i < std::min(from + 4, cases.size()); ++i) {
            for (const bool in_build_folder : {false, true}) {
                const auto folder = scratch.dir() / std::to_string(++made);
                const auto& c = cases[i];
                auto& checkout = in_build_folder ? checkouts.emplace_back(folder, false, "checkout")
                                 : c.innermost
                                     ? checkouts.emplace_back(folder, false, c.folder)
                                     : checkouts.emplace_back(folder / c.folder, false, "checkout");
                if (in_build_folder)
                    checkout.use_build_folder(c.innermost ? folder / c.folder
                                                          : folder / c.folder / "build");
                what.push_back(cases[i].folder + (in_build_folder ? " in the build folder's path"
                                                                  : " in the checkout's path"));
                if (cases[i].refused.empty()) {
                    expected.emplace_back();
                } else if (in_build_folder) {
                    expected.push_back("[setup] the build folder's path " +
                                       shown(checkout.build_folder()) + " holds " +
                                       cases[i].refused +
                                       ", which the build's tools cannot read: name a build folder "
                                       "(VELMORA_BUILD_DIR) whose path has none\n");
                } else {
                    expected.push_back("[setup] the checkout's path " + shown(checkout.root()) +
                                       " holds " + cases[i].refused +
                                       ", which the build's tools cannot read: move the checkout "
                                       "to a path that has none\n");
                }
            }
        }
        // Two runs of each: the first builds or is refused, the second must be quick.
        std::vector<std::future<std::pair<SetupRun, SetupRun>>> runs;
        for (const auto& checkout : checkouts) {
            runs.push_back(std::async(std::launch::async, [&checkout] {
                auto first = checkout.quillon({"material"});
                auto second = first.status == 0 ? checkout.quillon({"material"}) : SetupRun{};
                return std::pair(first, second);
            }));
        }
        for (std::size_t i = 0; i < runs.size(); ++i) {
            SCOPED_TRACE(what[i]);
            const auto [first, second] = runs[i].get();
            if (expected[i].empty()) {
                EXPECT_EQ(first.status, 0) << first.err;
                EXPECT_EQ(first.out, "quillon material\n");
                EXPECT_EQ(second.out, "quillon material\n");
                EXPECT_EQ(second.err, "");
                EXPECT_FALSE(second.built) << "built again";
            } else {
                EXPECT_EQ(first.status, 1);
                EXPECT_EQ(first.out, "");
                EXPECT_EQ(first.err, expected[i]);
                EXPECT_FALSE(fs::exists(checkouts[i].build_folder()))
                    << "a build folder made before the refusal";
            }
        }
    }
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
    decoy.write("src/main.sh", program("the other checkout"));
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
        // Runs in the checkout, real/b, name real/b-build too.
        if (!build.empty()) checkout.use_build_folder(scratch.dir() / "real/b-build", build);
        const auto run = [&] {
            return checkout.quillon_from(
                from, typed.empty() ? checkout.path("quillon").string() : typed, {"material"});
        };
        // Built by its own path first.
        ASSERT_NO_FATAL_FAILURE(expect_build(checkout));
        for (const std::string version : {"v1", "v2"}) {
            const std::string said = how + " " + version;
            checkout.write("src/main.sh", program(said));
            const auto r = run();
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, said + " material\n");
        }
        const auto again = run();
        EXPECT_EQ(again.out, how + " v2 material\n");
        EXPECT_FALSE(again.built);
    }
    EXPECT_FALSE(fs::exists(fs::path(VELMORA_SOURCE_ROOT).parent_path() / "b-build"))
        << "a build folder beside the project";

    // A checkout reached through a link whose name the tools cannot read: CMake would name it by
    // the working folder's path through the link.
    Checkout behind(scratch.dir() / "real", true, "behind");
    fs::create_directory_symlink(scratch.dir() / "real", scratch.dir() / "li;nk");
    for (const std::string version : {"v1", "v2"}) {
        behind.write("src/main.sh", program("behind the link " + version));
        const auto r =
            behind.quillon_from(scratch.dir() / "li;nk/behind", "./quillon", {"material"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "behind the link " + version + " material\n");
    }
    const auto again = behind.quillon({"material"});
    EXPECT_EQ(again.out + again.err, "behind the link v2 material\n");
    EXPECT_FALSE(again.built);

    // build, a link to a folder elsewhere.
    Checkout linked(scratch.dir(), true, "linked");
    fs::create_directory_symlink(scratch.dir() / "real/elsewhere", linked.path("build"));
    ASSERT_NO_FATAL_FAILURE(expect_build(linked));
    expect_quick(linked, "a build folder that is a link");
}

TEST(QuillonSetup, ASetupWaitingForAnothersLockSaysSo) {
    // Another setup holds the lock (here the test): one line on standard error says what this
    // one waits for, and it builds once the lock is free.
    const quillon_test::TempFolder scratch("setup-lock");
    Checkout checkout(scratch.dir(), true);
    ASSERT_NO_FATAL_FAILURE(expect_build(checkout));
    checkout.write("src/main.sh", program("quillon v2"));
    // The lock is the build folder's own.
    const auto lock = checkout.build_folder();
    const int held = ::open(lock.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
