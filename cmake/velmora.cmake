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

# velmora_tests(NAME <exe> SOURCES ... DEPS ... [LABELS ...])
#   A GoogleTest executable whose cases become CTest tests. Tests labelled
#   "reference" call the node oracle under tests/reference.
function(velmora_tests)
    cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS;LABELS" ${ARGN})
    add_executable(${A_NAME} ${A_SOURCES})
    target_link_libraries(${A_NAME} PRIVATE ${A_DEPS} velmora_test_support GTest::gtest_main GTest::gmock)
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
        PROPERTIES LABELS "${labels}" TIMEOUT 300
        DISCOVERY_TIMEOUT 60)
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
#   folders, and what tests/fuzz/seeds.mjs extracts from the test fixtures. A file
#   <package>/fuzz/<name>.cpp (or <name>_fuzz.cpp) with no velmora_fuzz_target call is picked
#   up by itself, linked with its folder's library.
function(velmora_fuzz_target)
    cmake_parse_arguments(A "" "NAME;DIR" "SOURCES;DEPS;INCLUDES;SEEDS" ${ARGN})
    if(NOT A_DIR)
        set(A_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    endif()
    set(sources)
    foreach(src IN LISTS A_SOURCES)
        cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${A_DIR} NORMALIZE OUTPUT_VARIABLE abs)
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
        cmake_path(ABSOLUTE_PATH dir BASE_DIRECTORY ${A_DIR} NORMALIZE OUTPUT_VARIABLE abs)
        list(APPEND corpora ${abs})
    endforeach()
    list(APPEND corpora ${A_DIR}/fuzz/seeds/${A_NAME})
    list(APPEND corpora ${VELMORA_FUZZ_WORK}/seeds/${A_NAME})
    add_test(NAME Fuzz.${A_NAME}
        COMMAND ${VELMORA_FUZZ_BINARY_DIR}/bin/${exe} -max_total_time=${VELMORA_FUZZ_SECONDS}
            -timeout=${VELMORA_FUZZ_TIMEOUT} -artifact_prefix=${VELMORA_FUZZ_WORK}/artifacts/${A_NAME}-
            ${corpora}
        WORKING_DIRECTORY ${VELMORA_ROOT})
    set_tests_properties(Fuzz.${A_NAME} PROPERTIES LABELS fuzz
        TIMEOUT 300 FIXTURES_REQUIRED velmora_fuzz_seeds)
endfunction()

# Registers <dir>/fuzz/*.cpp files that no velmora_fuzz_target call named, with the folder's
# library (packages/cobrel-<area>: cobrel_<area>; platform/<name>: velmora_<name>).
function(velmora_fuzz_pickup dir)
    file(GLOB found CONFIGURE_DEPENDS ${dir}/fuzz/*.cpp)
    get_property(known GLOBAL PROPERTY VELMORA_FUZZ_SOURCES)
    cmake_path(GET dir FILENAME folder)
    string(REGEX REPLACE "^cobrel-" "cobrel_" lib ${folder})
    if(lib STREQUAL folder)
        set(lib velmora_${folder})
    endif()
    string(REPLACE "-" "_" lib ${lib})
    foreach(src IN LISTS found)
        if(src IN_LIST known)
            continue()
        endif()
        cmake_path(GET src STEM name)
        string(REGEX REPLACE "_fuzz$" "" name ${name})
        set(deps)
        if(TARGET ${lib})
            set(deps ${lib})
        endif()
        velmora_fuzz_target(NAME ${name} DIR ${dir} SOURCES ${src} DEPS ${deps})
    endforeach()
endfunction()
