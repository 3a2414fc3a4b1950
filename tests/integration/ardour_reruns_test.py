#!/usr/bin/env python3
"""Which session-tool steps the Ardour end-to-end test runs again: its driver with a small shell
script in place of ardour7-lua that prints what the session tool prints and dies by a signal on
chosen attempts. No Ardour is needed."""

import os
import shutil
import sys
import tempfile
import time
import unittest
from unittest import mock

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ardour_e2e  # noqa: E402

# Called as: SCRIPT COMMAND FOLDER; $1 is the script. Counts its attempts in FOLDER/../attempts,
# adds a line to the session file, and dies by SIGSEGV on the attempts listed in $DIE_ON: after
# printing the session tool's line that an export started when $EXPORT is 1, else before any.
SESSION_TOOL = """#!/bin/sh
folder=$3
attempts=$folder/../attempts
echo x >> "$attempts"
attempt=$(wc -l < "$attempts")
echo "step $attempt" >> "$folder/e2e.ardour"
[ "$EXPORT" = 1 ] && echo "TVR export started: first"
case " $DIE_ON " in *" $attempt "*) kill -SEGV $$ ;; esac
echo "exported"
"""


class Step:
    """A session folder, the driver, and the stand-in session tool in a temporary HOME."""

    def __init__(self, test):
        self.home = tempfile.mkdtemp(prefix="tvr-ardour-reruns-")
        test.addCleanup(shutil.rmtree, self.home, ignore_errors=True)
        self.folder = os.path.join(self.home, "session")
        os.makedirs(self.folder)
        with open(os.path.join(self.folder, "e2e.ardour"), "w") as f:
            f.write("before\n")
        tool = os.path.join(self.home, "session-tool")
        with open(tool, "w") as f:
            f.write(SESSION_TOOL)
        os.chmod(tool, 0o755)
        self.ardour = ardour_e2e.Ardour(self.home)
        self.ardour.ardour_lua = tool

    def run(self, export, die_on):
        self.ardour.env.update(EXPORT="1" if export else "0", DIE_ON=" ".join(str(a) for a in die_on))
        return self.ardour.lua("script.lua", "render", self.folder, what="two exports")

    def attempts(self):
        with open(os.path.join(self.home, "attempts")) as f:
            return len(f.readlines())

    def session(self):
        with open(os.path.join(self.folder, "e2e.ardour")) as f:
            return f.read()


class RerunTest(unittest.TestCase):
    def setUp(self):
        # The driver's pauses are recorded, not slept; the rest of its clock is the real one.
        clock = mock.Mock(wraps=time)
        clock.sleep = self.pauses = mock.Mock()
        patch = mock.patch.object(ardour_e2e, "time", clock)
        patch.start()
        self.addCleanup(patch.stop)

    def test_death_before_any_export_fails_at_once(self):
        step = Step(self)
        with self.assertRaisesRegex(ardour_e2e.Failure, "two exports died by SIGSEGV before any export began"):
            step.run(export=False, die_on=[1])
        self.assertEqual((step.attempts(), step.ardour.reruns, self.pauses.call_count), (1, [], 0))

    def test_death_after_an_export_began_is_run_again_after_a_pause_from_the_session_as_it_was(self):
        # One crash, and a burst of three in a row.
        for die_on in ([1], [1, 2, 3]):
            with self.subTest(die_on=die_on):
                self.pauses.reset_mock()
                step = Step(self)
                self.assertIn("exported", step.run(export=True, die_on=die_on))
                reruns = len(die_on)
                self.assertEqual(step.attempts(), reruns + 1)
                self.assertEqual(step.session(), "before\nstep %d\n" % (reruns + 1))
                self.assertFalse(os.path.exists(step.folder + ".before-step"))
                self.assertEqual(step.ardour.reruns, ["two exports"] * reruns)
                pauses = [c.args[0] for c in self.pauses.call_args_list]
                self.assertEqual(len(pauses), reruns)
                self.assertTrue(0 < pauses[0] and pauses == sorted(pauses), pauses)

    def test_a_burst_as_long_as_the_attempts_fails(self):
        step = Step(self)
        attempts = ardour_e2e.STEP_ATTEMPTS
        with self.assertRaisesRegex(ardour_e2e.Failure, "after an export began in all %d attempts" % attempts):
            step.run(export=True, die_on=range(1, attempts + 1))
        self.assertEqual(step.attempts(), attempts)
        self.assertEqual(step.ardour.reruns_text(), "%d reruns (two exports %d times)" % (attempts - 1, attempts - 1))


if __name__ == "__main__":
    unittest.main()
