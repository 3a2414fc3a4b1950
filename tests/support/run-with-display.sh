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

# Display numbers from 100 up, so that tools falling back to :0 never meet one of these servers.
start_display() {
    local n=$1
    [ -e "/tmp/.X$n-lock" ] && return 1
    Xvfb ":$n" -screen 0 1920x1200x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
    xvfb=$!
    export DISPLAY=":$n"
    # The server that holds the number writes its pid into the lock file: make sure it is ours
    # before talking to it (another wrapper's may have won the number).
    wait_for "$xvfb" sh -c "[ \"\$(tr -d ' \n' 2>/dev/null < /tmp/.X$n-lock)\" = $xvfb ]" || return 1
    wait_for "$xvfb" xprop -root >/dev/null 2>&1 || return 1

    openbox >"$work/openbox.log" 2>&1 &
    wm=$!
    wait_for "$wm" sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"'
}

# Servers starting side by side can race for a number: the loser moves on to the next.
started=
for n in $(seq 100 400); do
    if start_display "$n"; then
        started=yes
        break
    fi
    stop_display
done
if [ -z "$started" ]; then
    echo "no X display could be started:" >&2
    cat "$work/xvfb.log" "$work/openbox.log" >&2 2>/dev/null
    exit 1
fi

"$@"
