# velmora_library(NAME <target> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
#   A library with public headers under include/.
function(velmora_library)
    cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
    if(A_SOURCES)
        add_library(${A_NAME} STATIC ${A_SOURCES})
        target_include_directories(${A_NAME} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
        target_link_libraries(${A_NAME} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
    else()
        add_library(${A_NAME} INTERFACE)
        target_include_directories(${A_NAME} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
        target_link_libraries(${A_NAME} INTERFACE ${A_DEPS})
    endif()
endfunction()

# velmora_package(NAME <library> [SOURCES <file>...] [TESTS <file>...] [BENCHMARKS <file>...]
#                 [FUZZ <file>...] [TEST_PREFIX <prefix>] [DEPS ...] [PRIVATE_DEPS ...]
#                 [TEST_DEPS ...] [TEST_SOURCES ...] [TEST_INCLUDES <dir>...]
#                 [OWN_BINARY <test file>...] [OWN_BINARY_DEPS ...] [SLOW <Suite.Case>...])
#   One package or platform library, laid out as include/, src/, tests/, bench/ and fuzz/. Its
#   files are named, paths relative to the folder, sorted (a glob would have every build check
#   the folders again); velmora_check_sources refuses a C or C++ source there that no list names:
#   - the library from SOURCES (src/**/*.cpp); none makes it a header-only library;
#   - its GoogleTest cases from TESTS (tests/*_test.cpp), one executable per need, told by the
#     file's suffix: *_reference_test.cpp call the node oracles of tests/reference or read their
#     packages (<prefix>_reference_tests, label "reference"), *_standin_test.cpp start stand-in
#     nodes (<prefix>_standin_tests, label "standin"), every other file runs in-process
#     (<prefix>_tests, label "unit"). A file named in OWN_BINARY instead (it may be in a
#     subfolder of tests/) is an executable of its own (<file stem>s, also linking
#     OWN_BINARY_DEPS), for tests that replace the global allocator; files named *_asan_*.cpp
#     belong to velmora_asan_tests, not here. SLOW names cases that take a minute or more (label
#     "slow");
#   - a benchmark per BENCHMARKS file (bench/bench_*.cpp), named after the file (scripts/bench
#     runs them);
#   - a fuzz target per FUZZ file (fuzz/<name>_fuzz.cpp), <name> linked with the library alone;
#     one that needs more is a velmora_fuzz_target call of its own instead.
#   Tests and benchmarks link the library, TEST_DEPS and TEST_SOURCES (helpers under tests/ that
#   are not tests themselves); TEST_INCLUDES are their private include folders (src/ headers).
#   <prefix> defaults to NAME without its velmora_ or cobrel_ prefix.
function(velmora_package)
    set(lists SOURCES TESTS BENCHMARKS FUZZ DEPS PRIVATE_DEPS TEST_DEPS TEST_SOURCES TEST_INCLUDES
        OWN_BINARY OWN_BINARY_DEPS SLOW)
    cmake_parse_arguments(A "" "NAME;TEST_PREFIX" "${lists}" ${ARGN})
    set_property(GLOBAL APPEND PROPERTY VELMORA_PACKAGE_DIRS ${CMAKE_CURRENT_SOURCE_DIR})
    velmora_library(NAME ${A_NAME} SOURCES ${A_SOURCES} DEPS ${A_DEPS}
        PRIVATE_DEPS ${A_PRIVATE_DEPS})

    set(prefix ${A_TEST_PREFIX})
    if(NOT prefix)
        string(REGEX REPLACE "^(velmora|cobrel)_" "" prefix ${A_NAME})
    endif()
    set(deps ${A_NAME} ${A_TEST_DEPS})
    foreach(test IN LISTS A_OWN_BINARY)
        velmora_test_label(${test} label)
        cmake_path(GET test STEM stem)
        velmora_tests(NAME ${stem}s SOURCES ${test} ${A_TEST_SOURCES}
            DEPS ${deps} ${A_OWN_BINARY_DEPS} LABELS ${label} SLOW ${A_SLOW}
            INCLUDES ${A_TEST_INCLUDES})
    endforeach()
    set(unit_tests)
    set(reference_tests)
    set(standin_tests)
    foreach(test IN LISTS A_TESTS)
        velmora_test_label(${test} label)
        list(APPEND ${label}_tests ${test})
    endforeach()
    if(unit_tests)
        velmora_tests(NAME ${prefix}_tests SOURCES ${unit_tests} ${A_TEST_SOURCES} DEPS ${deps}
            SLOW ${A_SLOW} INCLUDES ${A_TEST_INCLUDES})
    endif()
    foreach(label reference standin)
        if(${label}_tests)
            velmora_tests(NAME ${prefix}_${label}_tests SOURCES ${${label}_tests} ${A_TEST_SOURCES}
                DEPS ${deps} LABELS ${label} SLOW ${A_SLOW} INCLUDES ${A_TEST_INCLUDES})
        endif()
    endforeach()

    foreach(bench IN LISTS A_BENCHMARKS)
        cmake_path(GET bench STEM name)
        velmora_benchmark(NAME ${name} SOURCES ${bench} DEPS ${deps})
        target_include_directories(${name} PRIVATE ${A_TEST_INCLUDES})
    endforeach()

    foreach(fuzz IN LISTS A_FUZZ)
        cmake_path(GET fuzz STEM name)
        string(REGEX REPLACE "_fuzz$" "" name ${name})
        velmora_fuzz_target(NAME ${name} SOURCES ${fuzz} DEPS ${A_NAME})
    endforeach()
endfunction()

# velmora_test_label(<test file> <out var>): the label a test file's suffix gives it (see
# velmora_package).
function(velmora_test_label file out)
    if(file MATCHES "_reference_test\\.cpp$")
        set(${out} reference PARENT_SCOPE)
    elseif(file MATCHES "_standin_test\\.cpp$")
        set(${out} standin PARENT_SCOPE)
    else()
        set(${out} unit PARENT_SCOPE)
    endif()
endfunction()

# velmora_asan_tests(NAME <exe> TESTS <test file>... SOURCES <code under test>... [INCLUDES <dir>...]
#                    [DEPS ...] [TEST_PREFIX <prefix>])
#   Tests built together with the code they check under AddressSanitizer: the code's own sources
#   (SOURCES), compiled again, not its library. Labelled by the first test file's suffix, as in
#   velmora_package; TEST_PREFIX tells the cases apart from the same cases of a plain build. Not
#   part of the sanitizer build of the fuzz targets, which instruments everything anyway.
function(velmora_asan_tests)
    cmake_parse_arguments(A "" "NAME;TEST_PREFIX" "TESTS;SOURCES;INCLUDES;DEPS" ${ARGN})
    if(VELMORA_FUZZ)
        return()
    endif()
    add_executable(${A_NAME} ${A_TESTS} ${A_SOURCES})
    target_include_directories(${A_NAME} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/include ${A_INCLUDES})
    # GCC 12 at -O1 warns wrongly about moved-from variants.
    target_compile_options(${A_NAME} PRIVATE -fsanitize=address -fno-omit-frame-pointer -O1
        -Wno-maybe-uninitialized)
    target_link_options(${A_NAME} PRIVATE -fsanitize=address)
    target_link_libraries(${A_NAME} PRIVATE ${A_DEPS} velmora_test_support GTest::gtest_main)
    list(GET A_TESTS 0 first)
    velmora_test_label(${first} label)
    gtest_discover_tests(${A_NAME} TEST_PREFIX "${A_TEST_PREFIX}"
        WORKING_DIRECTORY ${VELMORA_ROOT}
        PROPERTIES LABELS ${label} TIMEOUT 300
        DISCOVERY_TIMEOUT 60)
endfunction()

# velmora_tests(NAME <exe> SOURCES ... DEPS ... [LABELS ...] [SLOW <Suite.Case>...]
#               [INCLUDES <dir>...])
#   A GoogleTest executable whose cases become CTest tests (velmora_package makes them). SLOW
#   names cases that take a minute or more: they get the label "slow" too.
function(velmora_tests)
    cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS;LABELS;SLOW;INCLUDES" ${ARGN})
    add_executable(${A_NAME} ${A_SOURCES})
    target_include_directories(${A_NAME} PRIVATE ${A_INCLUDES})
    target_link_libraries(${A_NAME} PRIVATE ${A_DEPS} velmora_test_support GTest::gtest_main GTest::gmock)
    # Test code is mostly GoogleTest macros and fixtures: -O1 compiles it in about two thirds of
    # the -O3 time and runs it as fast, since the work is in the libraries (still -O3).
    target_compile_options(${A_NAME} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-O1>)
    # Most of a test file's compile time is parsing GoogleTest and JSON headers: compiling the
    # files of one executable in batches parses them once per batch instead of once per file.
    # A test file whose helpers share a name with those of another file of its executable keeps
    # them in a namespace of its own.
    set_target_properties(${A_NAME} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    if(VELMORA_FUZZ)
        # The sanitizer build only builds fuzz targets; the target exists for CMake code that
        # names it.
        set_target_properties(${A_NAME} PROPERTIES EXCLUDE_FROM_ALL ON)
        return()
    endif()
    set(labels unit)
    if(A_LABELS)
        set(labels ${A_LABELS})
    endif()
    gtest_discover_tests(${A_NAME}
        WORKING_DIRECTORY ${VELMORA_ROOT}
        PROPERTIES TIMEOUT 300
        DISCOVERY_TIMEOUT 60)
    # The labels are set by a file ctest reads after the discovered list (which names the tests
    # in ${A_NAME}_TESTS): through gtest_discover_tests a second label became a property name.
    # Slow tests start first, so that a fresh run does not end waiting on them. Their minute or
    # more of work grows several times over on a loaded machine, and their oracle calls may take
    # ten minutes before their own limits give up (velmora_test::ring_verify_timeout): 300 s
    # would end them first, for no hang.
    set(slow_labels ${labels} slow)
    list(REMOVE_DUPLICATES slow_labels)
    set(slow_props "LABELS [==[${slow_labels}]==] COST 1000 TIMEOUT 1200")
    set(props "LABELS [==[${labels}]==]")
    if("slow" IN_LIST labels)
        set(props "${slow_props}")
    endif()
    set(text "if(${A_NAME}_TESTS)\n    set_tests_properties(\${${A_NAME}_TESTS} PROPERTIES ${props})\n")
    foreach(test IN LISTS A_SLOW)
        # list(FIND), since ctest reads this file under the old policies (no IN_LIST).
        string(APPEND text "    list(FIND ${A_NAME}_TESTS ${test} at)\n    if(at GREATER -1)\n"
            "        set_tests_properties(${test} PROPERTIES ${slow_props})\n    endif()\n")
    endforeach()
    set(include ${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}_labels.cmake)
    file(WRITE ${include} "${text}endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include})
endfunction()

# velmora_benchmark(NAME <exe> SOURCES ... DEPS ...): built by ./test, run by scripts/bench.
function(velmora_benchmark)
    cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS" ${ARGN})
    add_executable(${A_NAME} ${A_SOURCES})
    target_link_libraries(${A_NAME} PRIVATE ${A_DEPS} velmora_test_support benchmark::benchmark)
    if(VELMORA_FUZZ)
        set_target_properties(${A_NAME} PROPERTIES EXCLUDE_FROM_ALL ON)
        return()
    endif()
    set_property(GLOBAL APPEND PROPERTY VELMORA_BENCHMARKS ${A_NAME})
endfunction()

# velmora_fuzz_target(NAME <name> SOURCES ... [DEPS ...] [INCLUDES <dir>...] [SEEDS <dir>...])
#   A fuzz target: SOURCES define LLVMFuzzerTestOneInput (libFuzzer's entry point). The sanitizer
#   build (VELMORA_FUZZ=ON, build/fuzz) links it with tests/fuzz/driver.cpp into fuzz_<name>; the
#   normal build adds the ctest Fuzz.<name> (label "fuzz") that runs it for VELMORA_FUZZ_SECONDS
#   over its seeds: <folder>/fuzz/seeds/<name>/ (any file dropped there is a seed), the SEEDS
#   folders, and what tests/fuzz/seeds.mjs extracts from the test fixtures. velmora_package's
#   FUZZ list makes one per file linked with the package's library alone.
function(velmora_fuzz_target)
    cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS;INCLUDES;SEEDS" ${ARGN})
    set(sources)
    foreach(src IN LISTS A_SOURCES)
        cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE
            OUTPUT_VARIABLE abs)
        list(APPEND sources ${abs})
    endforeach()
    set_property(GLOBAL APPEND PROPERTY VELMORA_FUZZ_SOURCES ${sources})
    set(exe fuzz_${A_NAME})
    if(VELMORA_FUZZ)
        add_executable(${exe} ${sources})
        target_link_libraries(${exe} PRIVATE ${A_DEPS} velmora_fuzz_driver)
        target_compile_definitions(${exe} PRIVATE VELMORA_SOURCE_ROOT="${VELMORA_ROOT}")
        target_include_directories(${exe} PRIVATE ${A_INCLUDES})
        set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
        add_dependencies(velmora_fuzz ${exe})
        return()
    endif()
    set(corpora ${VELMORA_FUZZ_WORK}/corpus/${A_NAME})
    foreach(dir IN LISTS A_SEEDS)
        cmake_path(ABSOLUTE_PATH dir BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE
            OUTPUT_VARIABLE abs)
        list(APPEND corpora ${abs})
    endforeach()
    list(APPEND corpora ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/seeds/${A_NAME})
    list(APPEND corpora ${VELMORA_FUZZ_WORK}/seeds/${A_NAME})
    add_test(NAME Fuzz.${A_NAME}
        COMMAND ${VELMORA_FUZZ_BINARY_DIR}/bin/${exe} -max_total_time=${VELMORA_FUZZ_SECONDS}
            -timeout=${VELMORA_FUZZ_TIMEOUT} -artifact_prefix=${VELMORA_FUZZ_WORK}/artifacts/${A_NAME}-
            -create_missing_dirs=1
            ${corpora}
        WORKING_DIRECTORY ${VELMORA_ROOT})
    # A fuzz target keeps a core busy for its whole run: it takes two of ./test's ctest slots
    # (two per core, since most other tests wait on processes and sockets).
    set_tests_properties(Fuzz.${A_NAME} PROPERTIES LABELS fuzz PROCESSORS 2
        TIMEOUT 300 FIXTURES_REQUIRED velmora_fuzz_seeds)
endfunction()

# velmora_check_sources(): refuses a C or C++ source (.c, .cc, .cpp, .cxx) under src/, tests/,
#   bench/ or fuzz/ of a velmora_package folder that no target's sources and no fuzz target
#   name, so that a file left out of the lists fails the configure instead of silently not being
#   built. Not sources: names beginning with . or # and all below folders so named (editor lock
#   and autosave files, tool caches), links that lead nowhere, and build folders (this one and
#   any holding a CMakeCache.txt), where CMake keeps sources of its own. Called once all folders
#   are added, in the normal build only: the sanitizer build leaves out on purpose what no fuzz
#   target needs. The folders are read at configure time only (a fresh configure, as in CI, sees
#   a new file), so that a build never runs CMake to read them again.
function(velmora_check_sources)
    get_property(named GLOBAL PROPERTY VELMORA_FUZZ_SOURCES)
    set(pending ${CMAKE_SOURCE_DIR})
    while(pending)
        list(POP_FRONT pending dir)
        get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
        list(APPEND pending ${subdirs})
        get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
        foreach(target IN LISTS targets)
            get_property(sources TARGET ${target} PROPERTY SOURCES)
            get_property(base TARGET ${target} PROPERTY SOURCE_DIR)
            foreach(source IN LISTS sources)
                cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${base} NORMALIZE)
                list(APPEND named ${source})
            endforeach()
        endforeach()
    endwhile()
    get_property(dirs GLOBAL PROPERTY VELMORA_PACKAGE_DIRS)
    set(refusals)
    foreach(dir IN LISTS dirs)
        # Walked folder by folder, so that hidden and build folders are not read at all.
        set(pending)
        foreach(sub src tests bench fuzz)
            if(IS_DIRECTORY "${dir}/${sub}")
                list(APPEND pending "${dir}/${sub}")
            endif()
        endforeach()
        set(unlisted)
        while(pending)
            list(POP_FRONT pending walked)
            # On a first configure this folder holds no CMakeCache.txt yet.
            if("${walked}" STREQUAL "${CMAKE_BINARY_DIR}" OR EXISTS "${walked}/CMakeCache.txt")
                continue()
            endif()
            # The folder's own path is no pattern: a checkout under x[1]/ holds a literal [.
            string(REGEX REPLACE "([[*?])" "[\\1]" pattern "${walked}")
            file(GLOB entries LIST_DIRECTORIES true "${pattern}/*")
            foreach(entry IN LISTS entries)
                cmake_path(GET entry FILENAME name)
                if(name MATCHES "^[.#]")
                    continue()
                elseif(IS_DIRECTORY "${entry}")
                    # Not into linked folders, which may lead back up.
                    if(NOT IS_SYMLINK "${entry}")
                        list(APPEND pending "${entry}")
                    endif()
                elseif(name MATCHES "\\.(c|cc|cpp|cxx)$" AND EXISTS "${entry}"
                        AND NOT entry IN_LIST named)
                    list(APPEND unlisted "${entry}")
                endif()
            endforeach()
        endwhile()
        list(SORT unlisted)
        cmake_path(RELATIVE_PATH dir BASE_DIRECTORY ${VELMORA_ROOT} OUTPUT_VARIABLE folder)
        foreach(file IN LISTS unlisted)
            cmake_path(RELATIVE_PATH file BASE_DIRECTORY ${VELMORA_ROOT})
            # The leading space keeps CMake from wrapping the line.
            string(APPEND refusals " ${file} is in no source list of ${folder}/CMakeLists.txt:"
                " add it to velmora_package() (SOURCES, TESTS, BENCHMARKS or FUZZ) or to the"
                " target that builds it\n")
        endforeach()
    endforeach()
    if(refusals)
        message(FATAL_ERROR "${refusals}")
    endif()
endfunction()

# velmora_fuzz_plain(<library>...): in the sanitizer build, compile these libraries without
#   sanitizers or coverage. For code no fuzz input reaches (sockets, TLS) that the targets only
#   link through the packages using it: under the sanitizers Boost.Asio/Beast alone took minutes.
function(velmora_fuzz_plain)
    if(VELMORA_FUZZ)
        foreach(lib IN LISTS ARGN)
            set_target_properties(${lib} PROPERTIES COMPILE_OPTIONS "-O1;-g0")
        endforeach()
    endif()
endfunction()
