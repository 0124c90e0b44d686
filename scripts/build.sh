#!/usr/bin/env bash
# Configures and builds the project into $QUORVANE_BUILD_DIR (default: build/) with $QUORVANE_JOBS parallel jobs
# (default: every core this process may use). $QUORVANE_TARGETS, when set, names the only targets to build (the
# default builds everything, tests and benchmarks included). Extra arguments go to cmake.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUORVANE_BUILD_DIR:-$root/build}"

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
targets=()
for target in ${QUORVANE_TARGETS:-}; do
    targets+=(--target "$target")
done
cmake --build "$build" -j "${QUORVANE_JOBS:-$(nproc)}" "${targets[@]}"
