#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the display tests under a virtual X server, then the
# threaded tests under ThreadSanitizer, and the parsers of outside input under AddressSanitizer with their libFuzzer
# targets. Ends with what each build tree cost.
# Set QUORVANE_SKIP_SANITIZERS=1 to run the plain build's tests only, QUORVANE_JOBS to limit the parallel jobs.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUORVANE_BUILD_DIR:-$root/build}"
jobs="${QUORVANE_JOBS:-$(nproc)}"
# Every test and benchmark is built, whatever target list the caller's environment names.
unset QUORVANE_TARGETS
started=$SECONDS

# cpu_seconds: user and system seconds of every program this script has run and waited for so far. The shell itself
# must ask: a pipe or a command substitution would ask a subshell, which has no children yet.
times_file="$(mktemp)"
trap 'rm -f "$times_file"' EXIT
children_cpu() {
    times > "$times_file"
    cpu_seconds="$(tail -n 1 "$times_file" | awk '{ split ($1, user, /[ms]/); split ($2, sys, /[ms]/)
                                                  print user[1] * 60 + user[2] + sys[1] * 60 + sys[2] }')"
}

# A build's cost from its own record: ninja logs each step it runs with its start and end, and a step keeps one core
# busy, so the durations of the steps this run added sum to the build's CPU time when nothing else competes for the
# cores. Lines already in the log before the build are earlier runs' (ninja only ever drops superseded lines). Beside
# it, the user and system time the build's programs took, which a loaded machine does not inflate.
costs=()
build_tree() {
    local name="$1" tree="$2" before
    shift 2
    before="$(mktemp)"
    cat "$tree/.ninja_log" > "$before" 2>/dev/null || true
    local start=$SECONDS result=0 cpu_before cpu
    children_cpu
    cpu_before="$cpu_seconds"
    "$@" || result=$?
    local wall=$((SECONDS - start)) disk
    disk="$(du -sm "$tree" 2>/dev/null | cut -f1)"
    children_cpu
    cpu="$(awk -v now="$cpu_seconds" -v then="$cpu_before" 'BEGIN { print now - then }')"
    costs+=("$(awk -v name="$name" -v wall="$wall" -v cpu="$cpu" -v disk="${disk:-0}" '
        FILENAME == ARGV[1] { seen[$0] = 1; next }
        /^#/ || ($0 in seen) { next }
        { steps++; ms += $2 - $1 }
        END { printf "%-40s %6d %10.1f %8.1f %8.1f %8.1f", name, steps, ms / 60000, cpu / 60, wall / 60,
                     disk / 1024 }' \
        "$before" "$tree/.ninja_log" 2>/dev/null)")
    rm -f "$before"
    return $result
}
# failed_tests NAME DIR: what the last ctest run in DIR failed, kept for the end of the output, where CI's excerpt
# shows it.
failures=()
failure_lines=()
failed_tests() {
    local list="$2/Testing/Temporary/LastTestsFailed.log" log="$2/Testing/Temporary/LastTest.log"
    failures+=("$1: $( [ -f "$list" ] && sed 's/^[0-9]*://' "$list" | tr '\n' ' ' || echo "the run did not finish")")
    # The assertions that failed, with what they compared, so the excerpt tells a flaky bound from a real fault.
    if [ -f "$log" ]; then
        mapfile -t -O "${#failure_lines[@]}" failure_lines \
            < <(grep -A2 -E ": Failure$|\*\*\*(Timeout|Exception)" "$log" | head -n 40)
    fi
}
test_times=()
run_tests() {
    local name="$1" start=$SECONDS result=0
    shift
    "$@" || result=$?
    test_times+=("$(awk -v name="$name" -v wall=$((SECONDS - start)) \
        'BEGIN { printf "%-40s %35.1f", name, wall / 60 }')")
    return $result
}

# Before anything is built: no file includes a layer above its own (python3 comes with the packages).
"$root/scripts/install-deps.sh"
"$root/scripts/check-layers"

build_tree "plain ($(basename "$build"))" "$build" "$root/scripts/build.sh"

status=0
# The plain tree's tests get no display (nor does their JUCE take ":0.0" for one: quorvane_given_display), and the
# display tests only the virtual X server xvfb-run starts for them: an X server that ends elsewhere on the machine (one
# scripts/live-standalone.sh started) can end none of them.
run_tests "plain tree" env -u DISPLAY ctest --test-dir "$build" -LE display --output-on-failure -j "$jobs" \
    || { status=1; failed_tests "plain tree" "$build"; }
# grep reads the whole listing: with -q it could stop early, and pipefail would take ctest's broken pipe for "none".
if ctest --test-dir "$build" -L display -N | grep "Test *#" > /dev/null; then
    run_tests "display, under xvfb-run" \
        xvfb-run -a -s "-screen 0 1920x1080x24" ctest --test-dir "$build" -L display --output-on-failure \
        || { status=1; failed_tests "display" "$build"; }
fi

# Two more trees, each building only the tests that carry its label: ThreadSanitizer with the system compiler, and
# AddressSanitizer (with UBSan) with clang, whose libFuzzer the fuzz targets need; the fuzz targets come with that
# tree and run each for a short while from its seed corpus, a crash failing the run.
if [ "${QUORVANE_SKIP_SANITIZERS:-0}" != "1" ]; then
    for label in tsan asan; do
        sanitizer_build="$build-$label"
        sanitizer=thread
        compilers=()
        if [ "$label" = asan ]; then
            sanitizer=address
            compilers=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
        fi
        # Light optimisation and line tables only: enough for readable reports, and quick to build.
        cmake -S "$root" -B "$sanitizer_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${compilers[@]}" \
            -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
            -DQUORVANE_SANITIZE="$sanitizer" -DQUORVANE_BUILD_BENCHMARKS=OFF >/dev/null
        if ! build_tree "$label ($(basename "$sanitizer_build"))" "$sanitizer_build" \
            cmake --build "$sanitizer_build" -j "$jobs" --target quorvane_sanitizer_tests; then
            status=1
            failures+=("$label: the build failed")
            continue
        fi
        export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/tsan.supp" \
            ASAN_OPTIONS="detect_leaks=0" \
            UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1 suppressions=$root/tests/fuzz/ubsan.supp"
        # Under the virtual X server: the host-style plug-in test opens the editor.
        run_tests "$label" xvfb-run -a -s "-screen 0 1920x1080x24" \
            ctest --test-dir "$sanitizer_build" -L "$label" --output-on-failure -j "$jobs" \
            || { status=1; failed_tests "$label" "$sanitizer_build"; }
        if [ "$label" = asan ]; then
            # Each target runs for a fixed time on one core, so they run side by side.
            run_tests "fuzz" ctest --test-dir "$sanitizer_build" -L fuzz --output-on-failure -j "$jobs" \
                || { status=1; failed_tests "fuzz" "$sanitizer_build"; }
        fi
    done
fi

echo
echo "Build cost of each tree: its steps in this run, their durations summed from its own .ninja_log, the user and"
echo "system time its programs took, the wall time, and the disk the tree takes (CI's disk holds all three):"
printf "%-40s %6s %10s %8s %8s %8s\n" "tree" "steps" "steps min" "CPU min" "wall min" "disk GB"
printf "%s\n" "${costs[@]}"
echo "Test runs:"
printf "%-40s %35s\n" "tests" "wall min"
printf "%s\n" "${test_times[@]}"
children_cpu
awk -v cpu="$cpu_seconds" -v wall=$((SECONDS - started)) 'BEGIN {
    printf "All of scripts/test.sh: %.1f CPU min (user and system time of every program it ran), %.1f min wall\n",
           cpu / 60, wall / 60 }'
if [ ${#failures[@]} -gt 0 ]; then
    echo "Failed:"
    printf "  %s\n" "${failures[@]}"
    if [ ${#failure_lines[@]} -gt 0 ]; then
        printf "    %s\n" "${failure_lines[@]}"
    fi
fi
exit $status
