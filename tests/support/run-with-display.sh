#!/usr/bin/env bash
# Runs a command on a private X display: starts Xvfb on a free display number with openbox (JUCE
# windows need a window manager's atoms), waits until both answer, runs the command with DISPLAY
# set, and ends both however the command ends. Exits with the command's status.
set -u

work=$(mktemp -d)
xvfb=
wm=
stop_display() {
    [ -n "$wm" ] && kill "$wm" 2>/dev/null
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
    wait 2>/dev/null
    xvfb=
    wm=
}
trap 'stop_display; rm -rf "$work"' EXIT

# Waits up to 30 s for a condition while the given process lives.
wait_for() {
    local pid=$1
    shift
    for _ in $(seq 600); do
        "$@" && return 0
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.05
    done
    return 1
}

start_display() {
    : >"$work/display"
    Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
    xvfb=$!
    wait_for "$xvfb" test -s "$work/display" || return 1
    export DISPLAY=":$(head -n1 "$work/display")"
    wait_for "$xvfb" xprop -root -display "$DISPLAY" >/dev/null 2>&1 || return 1

    openbox >"$work/openbox.log" 2>&1 &
    wm=$!
    wait_for "$wm" sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"'
}

# Servers starting side by side can race for a display number: try a few times.
for attempt in 1 2 3 4 5; do
    start_display && break
    stop_display
    if [ "$attempt" = 5 ]; then
        echo "no X display could be started:" >&2
        cat "$work/xvfb.log" "$work/openbox.log" >&2 2>/dev/null
        exit 1
    fi
done

"$@"
