#!/usr/bin/env python3
"""Runs the Ardour end-to-end test through crashing_ardour_lua.py and checks how it treats the crash.

    python3 tests/integration/ardour_crash_check.py create|export [ardour_e2e.py options]

create: the session program dies once right after the reference session was created, before any
        export: the test must fail at once, with no rerun, naming that step.
export: the session program is killed once as the reference export begins: the test must run that
        step again and pass, and its last line must count the rerun.

The options default to the artefacts of build/tests. Exit codes: 0 as expected, 1 not, 77 skipped.
"""

import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.join(os.path.dirname(os.path.dirname(HERE)), "build", "tests")
DEFAULTS = {
    "--plugin": os.path.join(BUILD, "processor", "TavroLune_artefacts", "Release", "VST3", "TavroLune.vst3"),
    "--fixtures": os.path.join(BUILD, "tests", "fixtures", "vst3", "TvrFixtures.vst3"),
    "--expression": os.path.join(BUILD, "tests", "fixtures", "vst3", "TvrExpression.vst3"),
    "--tool": os.path.join(BUILD, "tests", "integration", "tvr_rack_state"),
}

# (exit code, last line) the end-to-end test has to give.
EXPECTED = {
    "create": (1, re.compile(r"^FAILED in \S+ s with 0 reruns: reference session died by SIGSEGV before any "
                             r"export began")),
    "export": (0, re.compile(r"^passed in \S+ s with [1-9]\d* reruns? \((.*, )?reference export( \d+ times)?[,)]")),
}


def main():
    if len(sys.argv) < 2 or sys.argv[1] not in EXPECTED:
        sys.exit(__doc__)
    crash_at, options = sys.argv[1], sys.argv[2:]
    for option, default in DEFAULTS.items():
        if option not in options:
            options += [option, default]
    command = [sys.executable, os.path.join(HERE, "ardour_e2e.py"),
               "--ardour-lua", os.path.join(HERE, "crashing_ardour_lua.py")] + options
    result = subprocess.run(command, env=dict(os.environ, TVR_CRASH_AT=crash_at), stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    print(result.stdout, end="")
    if result.returncode == 77:
        return 77
    lines = result.stdout.splitlines()
    last = lines[-1] if lines else ""
    code, line = EXPECTED[crash_at]
    if result.returncode != code or not line.match(last):
        print("NOT AS EXPECTED: with a crash at %s the end-to-end test should exit with %d and end with a line "
              "matching %r; it exited with %d" % (crash_at, code, line.pattern, result.returncode))
        return 1
    # A failing run keeps its folder for a look; one that failed as it should need not.
    kept = [l[len("kept "):] for l in lines if l.startswith("kept ")]
    if kept and "--keep" not in options:
        shutil.rmtree(kept[-1], ignore_errors=True)
        print("removed %s" % kept[-1])
    print("as expected: with a crash at %s the end-to-end test exited with %d" % (crash_at, code))
    return 0


if __name__ == "__main__":
    sys.exit(main())
