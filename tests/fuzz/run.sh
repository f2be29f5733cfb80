#!/usr/bin/env bash
# Runs the fuzzers of a -DQF_FUZZ=ON build side by side, each for a while, on a working copy of
# its corpus (new inputs stay in the build folder; the committed corpus is only read).
#
#   tests/fuzz/run.sh [-t SECONDS] [-b BUILD_FOLDER] [-j PARALLEL] [TARGET...]
#
# Defaults: 180 seconds, build/fuzz, all targets at once. A failing input lands in
# BUILD_FOLDER/fuzz-work/TARGET/artifacts/; minimise it with the fuzzer's -minimize_crash=1 and
# add it to tests/fuzz/corpus/TARGET/ once the fault is fixed.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
seconds=180
build=build/fuzz
parallel=0
while getopts t:b:j: option; do
    case $option in
    t) seconds=$OPTARG ;;
    b) build=$OPTARG ;;
    j) parallel=$OPTARG ;;
    *) exit 2 ;;
    esac
done
shift $((OPTIND - 1))
if [ $# -gt 0 ]; then
    targets=("$@")
else
    targets=()
    for folder in "$here"/corpus/*/; do
        targets+=("$(basename "$folder")")
    done
fi

dictionaries() {
    case $1 in
    aws_query_answer) echo answers_xml.dict ;;
    aws_flows) echo answers_xml.dict answers_json.dict ;;
    aws_json_answer | github_answers | stored_sign_in | credential_process) echo answers_json.dict ;;
    aws_cli_files | aws_profiles_file) echo aws_cli_files.dict ;;
    http_answer) echo http.dict ;;
    update_feed) echo update_feed.dict ;;
    esac
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run() {
    local target=$1 work=$build/fuzz-work/$1 dictionary=() names=()
    mkdir -p "$work/corpus" "$work/artifacts"
    read -r -a names <<<"$(dictionaries "$target")"
    if [ ${#names[@]} -gt 0 ]; then
        (cd "$here/dict" && cat "${names[@]}") >"$work/dictionary"
        dictionary=(-dict="$work/dictionary")
    fi
    "$build/tests/fuzz/${target}_fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 \
        -timeout=10 -max_len=8192 -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
        "${dictionary[@]}" "$work/corpus" "$here/corpus/$target" >"$work/log" 2>&1
}

pids=()
for target in "${targets[@]}"; do
    if [ ! -x "$build/tests/fuzz/${target}_fuzzer" ]; then
        echo "no fuzzer $build/tests/fuzz/${target}_fuzzer: build with -DQF_FUZZ=ON" >&2
        exit 2
    fi
    run "$target" &
    pids+=($!)
    if [ "$parallel" -gt 0 ] && [ ${#pids[@]} -ge "$parallel" ]; then
        wait "${pids[0]}" || true
        pids=("${pids[@]:1}")
    fi
done
status=0
for pid in "${pids[@]}"; do
    wait "$pid" || true
done

for target in "${targets[@]}"; do
    work=$build/fuzz-work/$target
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/log" | grep -o '[0-9]*$' || echo '?')
    coverage=$(grep -o 'cov: [0-9]*' "$work/log" | tail -1 || true)
    found=$(find "$work/artifacts" -type f | wc -l)
    printf '%-20s %12s runs  %-10s %s\n' "$target" "$runs" "$coverage" \
        "$([ "$found" -eq 0 ] && echo ok || echo "$found FAILING INPUT(S) in $work/artifacts")"
    [ "$found" -eq 0 ] || status=1
done
exit $status
