#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the display tests under a virtual X server, then the
# threaded tests under ThreadSanitizer and the parsers of outside input under AddressSanitizer.
# Set QUORVANE_SKIP_SANITIZERS=1 to run the plain build's tests only, QUORVANE_JOBS to limit the parallel jobs.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUORVANE_BUILD_DIR:-$root/build}"
jobs="${QUORVANE_JOBS:-$(nproc)}"

"$root/scripts/build.sh"

status=0
ctest --test-dir "$build" -LE display --output-on-failure -j "$jobs" || status=1
# grep reads the whole listing: with -q it could stop early, and pipefail would take ctest's broken pipe for "none".
if ctest --test-dir "$build" -L display -N | grep "Test *#" > /dev/null; then
    xvfb-run -a -s "-screen 0 1920x1080x24" ctest --test-dir "$build" -L display --output-on-failure || status=1
fi

if [ "${QUORVANE_SKIP_SANITIZERS:-0}" != "1" ]; then
    for sanitizer in thread address; do
        sanitizer_build="$build-$sanitizer"
        label=$([ "$sanitizer" = thread ] && echo tsan || echo asan)
        # Light optimisation and line tables only: enough for readable reports, and quick to build.
        cmake -S "$root" -B "$sanitizer_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
            -DQUORVANE_SANITIZE="$sanitizer" -DQUORVANE_BUILD_BENCHMARKS=OFF >/dev/null
        cmake --build "$sanitizer_build" -j "$jobs" --target quorvane_sanitizer_tests
        # Under the virtual X server: the host-style plug-in test opens the editor.
        TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
        ASAN_OPTIONS="detect_leaks=0" UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1" \
            xvfb-run -a -s "-screen 0 1920x1080x24" \
            ctest --test-dir "$sanitizer_build" -L "$label" --output-on-failure -j "$jobs" || status=1
    done
fi

# The fuzz targets need clang's libFuzzer: when clang is installed, an AddressSanitizer build made with clang runs
# each target for a short while from its seed corpus; a crash fails the run.
if [ "${QUORVANE_SKIP_SANITIZERS:-0}" != "1" ] && command -v clang++ >/dev/null 2>&1; then
    fuzz_build="$build-fuzz"
    cmake -S "$root" -B "$fuzz_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
        -DQUORVANE_SANITIZE=address -DQUORVANE_BUILD_BENCHMARKS=OFF >/dev/null
    if cmake --build "$fuzz_build" -j "$jobs" --target quorvane_fuzz_targets; then
        ASAN_OPTIONS="detect_leaks=0" UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1" \
            ctest --test-dir "$fuzz_build" -L fuzz --output-on-failure || status=1
    else
        status=1
    fi
fi

exit $status
