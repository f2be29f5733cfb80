#!/usr/bin/env bash
# Start-up of the program against a floor: time from process start to the first painted frame of
# the welcome screen, and peak resident memory, for the program and for a minimal Qt Widgets
# window of the same size (bench_floor_window). Both run the same way: under Xvfb, in a private
# network namespace with a throw-away keyring session, the first-frame probe preloaded.
# Usage: bench/startup.sh [BUILD_DIR [RUNS [SNAPSHOT_DIR]]]
# With SNAPSHOT_DIR, the uncounted warm-up runs leave the first frame of each program there as
# PPM images.
set -euo pipefail
cd "$(dirname "$0")/.."

# How long each program runs on after its first frame (session restore, entrance animation)
# before its peak resident size is read.
settle_ms=2000

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# One run of "$@"; prints "first_frame_us hwm_first_kb hwm_settled_kb cpu_gui_us cpu_all_us".
measure() {
    local report=$scratch/report snapshot=$1
    shift
    rm -f "$report" "$report.log"
    # The clock starts in the shell that then becomes the program: everything from exec on
    # (dynamic loading, Qt's start, the program's own set-up, the first paint) is counted.
    # shellcheck disable=SC2016 # the inner shell expands these
    QF_BENCH_PROBE=$probe QF_BENCH_REPORT=$report QF_BENCH_SETTLE_MS=$settle_ms \
        QF_BENCH_SNAPSHOT=$snapshot timeout 30 bash -c '
            export LD_PRELOAD=$QF_BENCH_PROBE QF_BENCH_T0=${EPOCHREALTIME/[.,]/}
            exec "$@"' _ "$@" >"$report.log" 2>&1 || true
    if ! grep -q hwm_settled_kb "$report" 2>/dev/null; then
        echo "no first frame from $1; its output:" >&2
        cat "$report.log" >&2
        exit 1
    fi
    awk -F= '{ v[$1] = $2 } END {
        print v["first_frame_us"], v["hwm_first_kb"], v["hwm_settled_kb"], v["cpu_gui_us"], v["cpu_all_us"]
    }' "$report"
}

if [[ ${1:-} == --inside ]]; then
    build=$2 runs=$3 snapshots=$4
    probe=$PWD/$build/bench/libfirst_frame_probe.so
    floor=$build/bench/bench_floor_window
    program=$build/src/app/quillfern
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
    unset QT_QPA_PLATFORM
    # Warm-up: the page cache, fontconfig and the keyring are then as warm as for any later run.
    for _ in 1 2; do
        measure "${snapshots:+$snapshots/floor.ppm}" "$floor" >/dev/null
        measure "${snapshots:+$snapshots/quillfern.ppm}" "$program" >/dev/null
    done
    # Interleaved, so that a change in the machine's load touches both alike.
    for _ in $(seq "$runs"); do
        measure "" "$floor" >>"$scratch/floor"
        measure "" "$program" >>"$scratch/program"
    done
    column() { awk -v c="$2" '{ print $c }' "$scratch/$1" | median; }
    echo "medians of $runs runs each (load average: $(cut -d' ' -f1-3 /proc/loadavg))"
    printf '%-24s %12s %12s %12s %14s %14s\n' "" "first frame" "GUI thread" "all threads" "peak RSS at" "peak RSS"
    printf '%-24s %12s %12s %12s %14s %14s\n' "" "(ms)" "CPU (ms)" "CPU (ms)" "frame (MiB)" "settled (MiB)"
    for who in floor program; do
        name=$([[ $who == floor ]] && echo "floor (QWidget)" || echo quillfern)
        printf '%-24s %12.1f %12.1f %12.1f %14.1f %14.1f\n' "$name" \
            "$(column $who 1 | awk '{ print $1 / 1000 }')" "$(column $who 4 | awk '{ print $1 / 1000 }')" \
            "$(column $who 5 | awk '{ print $1 / 1000 }')" "$(column $who 2 | awk '{ print $1 / 1024 }')" \
            "$(column $who 3 | awk '{ print $1 / 1024 }')"
    done
    ratio() { awk -v a="$(column program "$1")" -v b="$(column floor "$1")" 'BEGIN { printf "%.2f", a / b }'; }
    printf '%-24s %12s %12s %12s %14s %14s\n' "quillfern / floor" "$(ratio 1)" "$(ratio 4)" "$(ratio 5)" \
        "$(ratio 2)" "$(ratio 3)"
    echo "aim: first frame within 1.5 times the floor's, peak memory within 1.6 times"
    exit 0
fi

build=${1:-build/release}
runs=${2:-20}
snapshots=${3:-}
if [[ -n $snapshots ]]; then
    mkdir -p "$snapshots"
    snapshots=$(cd "$snapshots" && pwd)
fi
for tool in xvfb-run xauth Xvfb; do
    if ! command -v "$tool" >/dev/null; then
        echo "$tool is missing: apt-get install xvfb xauth" >&2
        exit 1
    fi
done
cmake --build "$build" --target quillfern bench_floor_window first_frame_probe >/dev/null
# The keyring session starts outside Xvfb (a locked keyring would prompt on the display).
exec scripts/sealed.sh scripts/with-keyring.sh \
    xvfb-run -a -s "-screen 0 1280x1024x24" "$PWD/bench/startup.sh" --inside "$build" "$runs" "$snapshots"
