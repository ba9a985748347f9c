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
    set_property(GLOBAL APPEND PROPERTY VELMORA_BENCHMARKS ${A_NAME})
endfunction()
