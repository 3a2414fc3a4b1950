#!/usr/bin/env bash
# Runs a command RUNS times while busy loops keep every core busy, and counts the runs that pass:
#
#   bash scripts/under-load.sh RUNS COMMAND [ARGUMENT...]
#   bash scripts/under-load.sh 10 ctest --test-dir build/tests -R ArdourEndToEnd --output-on-failure
#
# BUSY sets the number of busy loops (default: one per core). Each loop ends by itself after LIMIT
# seconds (default 3600) should this script be killed; otherwise they are stopped at the end.
# Exits with 0 only if every run passed.
set -uo pipefail

if [ $# -lt 2 ] || ! [[ $1 =~ ^[1-9][0-9]*$ ]]; then
    sed -n '2,9s/^# \{0,1\}//p' "$0" >&2
    exit 2
fi
runs=$1
shift
busy=${BUSY:-$(nproc)}
limit=${LIMIT:-3600}

loops=()
stop_loops() {
    [ ${#loops[@]} -eq 0 ] || { kill "${loops[@]}" 2>/dev/null; wait "${loops[@]}" 2>/dev/null; }
}
trap stop_loops EXIT
trap 'exit 130' INT TERM

for ((i = 0; i < busy; ++i)); do
    timeout "$limit" sh -c 'while :; do :; done' &
    loops+=($!)
done

passed=0
for ((run = 1; run <= runs; ++run)); do
    started=$SECONDS
    if "$@"; then
        passed=$((passed + 1))
        echo "under-load: run $run of $runs passed ($((SECONDS - started)) s)"
    else
        echo "under-load: run $run of $runs FAILED ($((SECONDS - started)) s)"
    fi
done

echo "under-load: $passed of $runs runs passed with $busy busy loops beside them"
[ "$passed" -eq "$runs" ]
