#!/usr/bin/env bash
# Builds and runs every test: a warnings-as-errors build and a sanitizer (address, undefined)
# build, each with the full test suite, and a ThreadSanitizer build with the tests of the threaded
# core. Installs missing Debian packages first.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/install-deps.sh test

jobs=$(nproc)
configure_and_build() {
    local dir=$1
    shift
    cmake -S "$root" -B "$dir" -G Ninja -DQF_WERROR=ON "$@"
    cmake --build "$dir" --parallel "$jobs"
}
run_tests() {
    scripts/sealed.sh scripts/with-keyring.sh ctest --test-dir "$1" --no-tests=error --output-on-failure --parallel "$jobs" --timeout 600 "${@:2}"
}

configure_and_build "$root/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo
configure_and_build "$root/build/sanitize" -DCMAKE_BUILD_TYPE=Debug -DQF_SANITIZE=address,undefined
run_tests "$root/build/release"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    run_tests "$root/build/sanitize"

# ThreadSanitizer cannot share a build with AddressSanitizer. Only the test programs of these
# labels are built (each registers its label in its test include file at configure time).
tsan_labels='http|awsapi|aws|provisioning|github|scaffold|state'
tsan=$root/build/tsan
cmake -S "$root" -B "$tsan" -G Ninja -DQF_WERROR=ON -DCMAKE_BUILD_TYPE=Debug -DQF_SANITIZE=thread
mapfile -t tsan_targets < <(grep -lE "LABELS;($tsan_labels)\]" "$tsan"/tests/*/*_include.cmake |
    sed -E 's|.*/(.*)\[[0-9]+\]_include\.cmake$|\1|')
cmake --build "$tsan" --parallel "$jobs" --target "${tsan_targets[@]}"
TSAN_OPTIONS="suppressions=$root/tests/tsan.supp second_deadlock_stack=1" \
    run_tests "$tsan" -L "$tsan_labels"
