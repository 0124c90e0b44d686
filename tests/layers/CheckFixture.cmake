# Runs the include check over the fixture tree and compares the files it names with the ones that reach upwards.
execute_process(COMMAND python3 ${CHECKER} ${ROOT}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(result EQUAL 0)
    message(FATAL_ERROR "The check passed a tree with upward includes:\n${output}")
endif()

string(REGEX MATCHALL "[A-Za-z0-9_/]+\\.(h|cpp) includes [A-Za-z0-9_/]+\\.h" found "${output}")
list(SORT found)
set(expected
    "common/ReachesDsp.h includes dsp/fft/FFT.h"
    "interface/ReachesProcessor.cpp includes shell/Ryn2AudioProcessor.h"
    "modules/midi/ReachesEngine.h includes shell/engine/SkelmorEngine.h"
    "rack_api/ReachesUi.h includes ui/render/Sprite.h"
    "state/ReachesUi.h includes ui/render/Sprite.h"
    "ui/rack/ReachesProcessor.cpp includes modules/framework/VSTHostProcessor.h")
if(NOT found STREQUAL expected)
    list(JOIN found "\n  " found_text)
    list(JOIN expected "\n  " expected_text)
    message(FATAL_ERROR "Named:\n  ${found_text}\nExpected:\n  ${expected_text}\nOutput:\n${output}")
endif()
