# quorvane_add_library(<name> SOURCES ... [DEPS ...])
# One static library per subsystem; the include root is the source tree, so code includes "state/TextTree.h".
function(quorvane_add_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    target_compile_options(${name} PRIVATE -Wall -Wextra)
    # GNU unique symbols would pin a dlopen'ed module library in memory after it is closed.
    target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
    # Compiled in batches: parsing the JUCE headers costs more than most of the sources that include them.
    set_target_properties(${name} PROPERTIES
        C_VISIBILITY_PRESET hidden
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON
        UNITY_BUILD ON)
endfunction()

# Sanitizer builds compile only the tests that ask for them: label "tsan" for threads that meet, "asan" for parsers
# of outside input. They are built together through the target quorvane_sanitizer_tests.
if(QUORVANE_SANITIZE STREQUAL "thread")
    set(QUORVANE_SANITIZER_LABEL tsan)
elseif(QUORVANE_SANITIZE STREQUAL "address")
    set(QUORVANE_SANITIZER_LABEL asan)
endif()
if(QUORVANE_SANITIZER_LABEL)
    add_custom_target(quorvane_sanitizer_tests)
endif()

# Most of a test or benchmark source's compile was parsing the same headers: GoogleTest or Google Benchmark, JUCE's
# modules and the standard library's. Each kind of program parses them once per tree, in the precompiled header of
# a donor target whose flags it shares, and includes that ahead of every source. Project headers stay out: a change
# to one would compile every test again. clang's tree (AddressSanitizer's) has one too, although this ccache hashes
# the path clang is handed its header by as it is, so a clone in another folder compiles that tree's test sources
# again: a cold run, which is CI's, spent a third of that tree's compile parsing the headers.
set(QUORVANE_PRECOMPILED_HEADERS
    <juce_audio_processors/juce_audio_processors.h>
    <juce_audio_formats/juce_audio_formats.h>
    <juce_audio_devices/juce_audio_devices.h>
    <algorithm> <array> <atomic> <cmath> <complex> <functional> <map> <memory> <numbers> <random> <set> <string>
    <thread> <vector>)

# quorvane_precompile_headers(<donor> <header>...)
# The donor compiles as the executables that reuse its header do, position-independent for an executable.
function(quorvane_precompile_headers donor)
    target_precompile_headers(${donor} PRIVATE ${ARGN} ${QUORVANE_PRECOMPILED_HEADERS})
    set_target_properties(${donor} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(${donor} PRIVATE -fPIE)
    # clang records the header's time in it and refuses it once a clone or ccache gives the header another.
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        target_compile_options(${donor} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
    endif()
    if(quorvane_compiler_launcher)
        set_target_properties(${donor} PROPERTIES CXX_COMPILER_LAUNCHER
            "${PROJECT_SOURCE_DIR}/cmake/precompiled-header-launcher;${quorvane_compiler_launcher}")
    endif()
endfunction()

# quorvane_reuse_precompiled_headers(<target> <donor>)
function(quorvane_reuse_precompiled_headers target donor)
    target_precompile_headers(${target} REUSE_FROM ${donor})
endfunction()

# quorvane_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [DISPLAY] [PARTS <part>=<filter>...])
# GoogleTest executable registered with CTest. Every test runs with its own fresh data folder.
# DISPLAY marks tests that need an X server; scripts/test.sh runs those under xvfb-run.
# PARTS registers one CTest entry per GoogleTest filter (named <name>.<part>) instead of one for the whole program,
# so that a long program's parts run side by side and each keeps within the timeout.
function(quorvane_add_test name)
    cmake_parse_arguments(ARG "DISPLAY" "" "SOURCES;LIBS;LABELS;PARTS" ${ARGN})
    if(QUORVANE_SANITIZER_LABEL)
        if(NOT QUORVANE_SANITIZER_LABEL IN_LIST ARG_LABELS)
            return()
        endif()
        set(add_to_sanitizer_target ON)
    endif()
    add_executable(${name} ${ARG_SOURCES})
    # JUCE in a test connects only to the display the suite gives it: none for the plain tests, the virtual X server
    # for the display tests.
    target_link_libraries(${name} PRIVATE quorvane_test_support quorvane_given_display ${ARG_LIBS} GTest::gtest)
    target_compile_options(${name} PRIVATE -Wall -Wextra)
    quorvane_reuse_precompiled_headers(${name} quorvane_test_support)
    # In batches, as the libraries: most of a test source's compile is the JUCE and GoogleTest headers. A program
    # of one source keeps it as it is, so that its object stays the one the cache holds.
    list(LENGTH ARG_SOURCES source_count)
    if(source_count GREATER 1)
        set_target_properties(${name} PROPERTIES UNITY_BUILD ON)
    endif()
    set(labels ${ARG_LABELS})
    if(ARG_DISPLAY)
        list(APPEND labels display)
    endif()
    if(ARG_PARTS)
        foreach(part IN LISTS ARG_PARTS)
            string(REGEX REPLACE "=.*" "" part_name "${part}")
            string(REGEX REPLACE "^[^=]*=" "" filter "${part}")
            add_test(NAME ${name}.${part_name} COMMAND ${name} --gtest_filter=${filter})
            set_tests_properties(${name}.${part_name} PROPERTIES LABELS "${labels}" TIMEOUT 600)
        endforeach()
    else()
        add_test(NAME ${name} COMMAND ${name})
        set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT 600)
    endif()
    if(add_to_sanitizer_target)
        add_dependencies(quorvane_sanitizer_tests ${name})
    endif()
endfunction()
