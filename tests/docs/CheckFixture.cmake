# Runs the documents check over the fixture tree and compares the faults it names with the ones planted there.
execute_process(COMMAND python3 ${CHECKER} ${ROOT} ${ROOT}/build-tree
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(result EQUAL 0)
    message(FATAL_ERROR "The check passed documents with faults:\n${output}")
endif()

string(REGEX MATCHALL "[^\n]+ (names|links to) [^\n]+" found "${output}")
list(SORT found)
set(expected
    "README.md links to docs/a.md#nowhere, a heading that docs/a.md does not have"
    "README.md links to docs/b.md, which is not a file of the project"
    "README.md names build/bench/x/quorvane_x_bench, which the build does not make"
    "README.md names build/tools/offline_host/offline-host-gone, which the build does not make"
    "README.md names scripts/missing.sh, which is not a file"
    "README.md names scripts/not-a-program.txt, which is not executable"
    "docs/a.md links to ../README.md#elsewhere, a heading that ../README.md does not have")
if(NOT found STREQUAL expected)
    list(JOIN found "\n  " found_text)
    list(JOIN expected "\n  " expected_text)
    message(FATAL_ERROR "Named:\n  ${found_text}\nExpected:\n  ${expected_text}\nOutput:\n${output}")
endif()
