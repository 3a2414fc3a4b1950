"""The Monitor page's share of the message thread in a real window, with audio running.

Runs the built bundle in tvr_window_host under a private Xvfb (tests/editor/window/window_harness.py)
playing the looping performance of the Monitor window test, with lanes and the phrase shaping on.
For MEASURE seconds of wall time with the "Notes" tab showing, then with the "Monitor" tab, it reads
every thread's CPU time of the host process from /proc and prints each busy thread's share of the
wall time. The plug-in's message thread (where its editor's timers and paints run) is the one whose
share rises with the Monitor tab; the audio thread is the same in both.

    python3 bench/monitor_window_share.py --host build/tests/tests/editor/window/tvr_window_host \\
        --plugin build/tests/processor/TavroLune_artefacts/Release/VST3/TavroLune.vst3 [--seconds 10]
"""

import argparse
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "editor", "window"))
import monitor_window_test  # noqa: E402
import window_harness  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def thread_times(pid):
    """{(tid, name): CPU seconds} of every thread of the process."""
    times = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                stat = f.read()
        except FileNotFoundError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        times[(int(tid), name)] = (int(fields[11]) + int(fields[12])) / TICKS
    return times


def measure(pid, seconds):
    before, start = thread_times(pid), time.monotonic()
    deadline = start + seconds
    while time.monotonic() < deadline:
        time.sleep(0.25)  # a measuring period, not a wait for a condition
    after, wall = thread_times(pid), time.monotonic() - start
    return {key: (after[key] - before.get(key, 0.0)) / wall for key in after}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--plugin", required=True)
    parser.add_argument("--seconds", type=float, default=10.0)
    options = parser.parse_args()
    options.fixtures = options.rack_tool = options.captures = None

    with window_harness.Session(options) as session:
        host = session.start_host(midi=monitor_window_test.performance(session))
        monitor_window_test.configure(host)
        pid = host.process.pid

        host.tab(1)
        notes = measure(pid, options.seconds)
        host.tab(3)
        host.wait_pixel(25, monitor_window_test.PAGE_Y + 63, monitor_window_test.FIRST_TRACK, tolerance=8)
        monitor = measure(pid, options.seconds)

        print(f"CPU time per second of wall time, {options.seconds:.0f} s each, per thread of the host:")
        print(f"{'thread':<24}{'Notes tab':>12}{'Monitor tab':>14}")
        for key in sorted(monitor, key=lambda k: -monitor[k]):
            if monitor[key] >= 0.001 or notes.get(key, 0.0) >= 0.001:
                print(f"{key[1] + ' ' + str(key[0]):<24}{100 * notes.get(key, 0.0):>11.1f}%{100 * monitor[key]:>13.1f}%")
    return 0


if __name__ == "__main__":
    sys.exit(main())
