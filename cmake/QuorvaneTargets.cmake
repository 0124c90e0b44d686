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

# quorvane_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [DISPLAY])
# GoogleTest executable registered with CTest. Every test runs with its own fresh data folder.
# DISPLAY marks tests that need an X server; scripts/test.sh runs those under xvfb-run.
function(quorvane_add_test name)
    cmake_parse_arguments(ARG "DISPLAY" "" "SOURCES;LIBS;LABELS" ${ARGN})
    if(QUORVANE_SANITIZER_LABEL)
        if(NOT QUORVANE_SANITIZER_LABEL IN_LIST ARG_LABELS)
            return()
        endif()
        set(add_to_sanitizer_target ON)
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE quorvane_test_support ${ARG_LIBS} GTest::gtest)
    target_compile_options(${name} PRIVATE -Wall -Wextra)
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
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT 600)
    if(add_to_sanitizer_target)
        add_dependencies(quorvane_sanitizer_tests ${name})
    endif()
endfunction()
