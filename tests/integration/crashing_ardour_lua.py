#!/usr/bin/env python3
"""A stand-in for ardour7-lua that runs the real session step and dies by SIGSEGV once.

    TVR_CRASH_AT=create|export crashing_ardour_lua.py SCRIPT.lua COMMAND FOLDER ARGS...

create: the first "create" step runs to its end, then this process dies: a death before any
        export, with the new session already in the folder.
export: the first "render" step runs until the session tool prints that an export started; then
        the real process is killed by SIGSEGV in the middle of the export and this one dies too.

Every other step, and every step once it has crashed, is the real ardour7-lua. The crash happens
once per HOME (the test's temporary folder): a file there records it. ardour_e2e.py runs it with
--ardour-lua; ardour_crash_check.py runs the end-to-end test through it and checks the outcome.
"""

import os
import resource
import signal
import subprocess
import sys

REAL_ARDOUR_LUA = "/usr/bin/ardour7-lua"
EXPORT_STARTED = b"TVR export started: "


def die_by_signal():
    sys.stdout.flush()
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    signal.signal(signal.SIGSEGV, signal.SIG_DFL)
    os.kill(os.getpid(), signal.SIGSEGV)


def main():
    crash_at = os.environ.get("TVR_CRASH_AT")
    if crash_at not in ("create", "export"):
        sys.exit("crashing_ardour_lua.py: TVR_CRASH_AT must be create or export")
    crashed = os.path.join(os.environ["HOME"], "crashing-ardour-lua.crashed")
    real = [REAL_ARDOUR_LUA] + sys.argv[1:]
    command = sys.argv[2] if len(sys.argv) > 2 else None
    wanted = {"create": "create", "export": "render"}[crash_at]
    if command != wanted or os.path.exists(crashed):
        os.execv(REAL_ARDOUR_LUA, real)

    if crash_at == "create":
        code = subprocess.call(real, stdin=subprocess.DEVNULL)
        if code != 0:
            sys.exit("crashing_ardour_lua.py: the real step failed (%d)" % code)
        open(crashed, "w").close()
        print("crashing_ardour_lua.py: dying by SIGSEGV after the session was created")
        die_by_signal()

    process = subprocess.Popen(real, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out = sys.stdout.buffer
    for line in process.stdout:
        out.write(line)
        out.flush()
        if line.startswith(EXPORT_STARTED):
            open(crashed, "w").close()
            process.send_signal(signal.SIGSEGV)
            process.wait()
            print("crashing_ardour_lua.py: the session program was killed by SIGSEGV as its export began")
            die_by_signal()
    sys.exit(process.wait())


if __name__ == "__main__":
    main()
