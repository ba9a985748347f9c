#!/usr/bin/env bash
# A configure refuses every .c, .cc, .cpp or .cxx under a package's src/, tests/, bench/ or fuzz/
# that no list names, one line a file, and passes the files a list or a target names, those
# elsewhere and those that are no sources: names beginning with . or # and what lies below folders
# so named, links to nowhere, and build folders inside the package (its own, still without a
# CMakeCache.txt, or another). The scratch project lies under a folder x[1], which a glob would
# read as a pattern, and a hidden folder above the package, which hides nothing in it.
#   source_lists_test.sh <checkout> <cmake> <generator>
set -euo pipefail
checkout=$1 cmake=$2 generator=$3

scratch=${TMPDIR:-/tmp}/velmora-source-lists-$$
trap 'rm -rf "$scratch"' EXIT
project="$scratch/x[1]/.checkout/project"
package=$project/packages/demo
rm -rf "$scratch"
mkdir -p "$package"

cat >"$project/CMakeLists.txt" <<END
cmake_minimum_required(VERSION 3.25)
project(scratch LANGUAGES CXX)
include(GoogleTest)
# Stand-ins for the libraries the test and benchmark programs link: nothing is built here.
foreach(library GTest::gtest_main GTest::gmock benchmark::benchmark)
    add_library(\${library} INTERFACE IMPORTED)
endforeach()
add_library(velmora_test_support INTERFACE)
set(VELMORA_ROOT \${CMAKE_CURRENT_SOURCE_DIR})
include("$checkout/cmake/velmora.cmake")
add_subdirectory(packages/demo)
velmora_check_sources()
END
cat >"$package/CMakeLists.txt" <<'END'
velmora_package(NAME demo
    TEST_SOURCES tests/helper.cpp
    OWN_BINARY tests/memory/alone_test.cpp
    SOURCES
        src/a.cpp
        src/sub/b.cpp
    TESTS
        tests/a_reference_test.cpp
        tests/a_test.cpp
    BENCHMARKS
        bench/bench_a.cpp
    FUZZ
        fuzz/a_fuzz.cpp)
velmora_fuzz_target(NAME b SOURCES fuzz/b_fuzz.cpp DEPS demo)
velmora_asan_tests(NAME demo_asan_tests TESTS tests/a_asan_test.cpp SOURCES src/a.cpp)
add_executable(demo_probe tests/probe.cpp tests/shim.c)
END
# Named by a list or a target, or outside the four folders.
accepted=(src/a.cpp src/sub/b.cpp tests/a_reference_test.cpp tests/a_test.cpp tests/helper.cpp
    tests/memory/alone_test.cpp tests/a_asan_test.cpp tests/probe.cpp tests/shim.c
    bench/bench_a.cpp fuzz/a_fuzz.cpp fuzz/b_fuzz.cpp tools/tool.cpp tools/tool.c)
# Editor autosave and macOS resource files, and what lies in hidden folders (tool caches).
hidden=("src/#a.cpp#" src/._a.cpp src/.hidden.cpp "tests/#b_test.cc" tests/.cache/d_test.cpp
    "bench/#old/bench_c.cpp" fuzz/.git/e_fuzz.cxx)
unnamed=(src/sub/deeper/c.cpp src/sub/d.c tests/b_test.cpp tests/memory/other_test.cpp
    tests/e_test.cc bench/bench_b.cpp bench/bench_f.cxx fuzz/c_fuzz.cpp)

add() {
    local file
    for file in "$@"; do
        mkdir -p "$(dirname "$package/$file")"
        : >"$package/$file"
    done
}
configure() {
    "$cmake" -G "$generator" -S "$project" -B "$1" >"$scratch/out" 2>&1
}
fail() {
    echo "$1"
    cat "$scratch/out"
    exit 1
}

add "${accepted[@]}" "${hidden[@]}"
# An Emacs lock file beside a source with unsaved edits, and a link whose file was removed.
ln -s user@host.1234:1700000000 "$package/src/.#a.cpp"
ln -s removed.cpp "$package/tests/g_test.cpp"
configure "$scratch/build" || fail "files named, elsewhere or no sources were refused:"
# CMake writes sources of its own (CMakeFiles/*/CompilerIdCXX) into a build folder, at first
# without a CMakeCache.txt beside them.
build=$package/tests/build
configure "$build" || fail "the configure refused files of its build folder under tests/:"
configure "$scratch/build" || fail "the configure refused files of a build folder under tests/:"

add "${unnamed[@]}"
for folder in "$scratch/build" "$build"; do
    if configure "$folder"; then
        fail "the configure in $folder passed with files no list names:"
    fi
    refusals=$(sed -n 's/^ *\(.* is in no source list of .*\)/\1/p' "$scratch/out")
    for file in "${unnamed[@]}"; do
        line="packages/demo/$file is in no source list of packages/demo/CMakeLists.txt: add it to"
        line+=" velmora_package() (SOURCES, TESTS, BENCHMARKS or FUZZ) or to the target that"
        line+=" builds it"
        grep -Fxq -- "$line" <<<"$refusals" || fail "no line \"$line\" from $folder:"
    done
    [[ $(wc -l <<<"$refusals") -eq ${#unnamed[@]} ]] ||
        fail "refusals other than of the unnamed files from $folder:"
done
