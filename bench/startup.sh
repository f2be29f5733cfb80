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

# One run of "$@"; prints "first_frame_us hwm_first_kb hwm_settled_kb".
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
    awk -F= '{ v[$1] = $2 } END { print v["first_frame_us"], v["hwm_first_kb"], v["hwm_settled_kb"] }' "$report"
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
    floor_frame=$(column floor 1) program_frame=$(column program 1)
    floor_hwm=$(column floor 3) program_hwm=$(column program 3)
    floor_hwm_first=$(column floor 2) program_hwm_first=$(column program 2)
    echo "medians of $runs runs each (load average: $(cut -d' ' -f1-3 /proc/loadavg))"
    awk -v ff="$floor_frame" -v pf="$program_frame" -v fh="$floor_hwm" -v ph="$program_hwm" \
        -v fh1="$floor_hwm_first" -v ph1="$program_hwm_first" 'BEGIN {
        printf "%-24s %16s %22s %22s\n", "", "first frame (ms)", "peak RSS at frame (MiB)", "peak RSS settled (MiB)"
        printf "%-24s %16.1f %22.1f %22.1f\n", "floor (QWidget)", ff / 1000, fh1 / 1024, fh / 1024
        printf "%-24s %16.1f %22.1f %22.1f\n", "quillfern", pf / 1000, ph1 / 1024, ph / 1024
        printf "%-24s %16.2f %22.2f %22.2f\n", "ratio (aim 1.5 / 1.6)", pf / ff, ph1 / fh1, ph / fh
    }'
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
