"""Two instances' editors in one host process: one instance going must leave the other's editor
painting and taking input."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_harness  # noqa: E402

NOTES, INSTRUMENT = 1, 2


def expect_working(host, instance, name):
    """The editor repaints after a real click: the tab clicked shows as chosen, then the next."""
    host.tab(INSTRUMENT, instance=instance)
    host.capture(name, instance=instance)
    host.tab(NOTES, instance=instance)


def case_removing_an_instance_leaves_the_other_editor_working(session):
    # A track deleted with its editor open, and one whose editor was closed before.
    for close_first in (False, True):
        host = session.start_host(instances=2)
        expect_working(host, 0, "before")
        if close_first:
            host.close_editor(1)
        host.command("@1 remove")
        expect_working(host, 0, "after-removal" + ("-of-a-closed-editor" if close_first else ""))
        session.stop_host(host)


if __name__ == "__main__":
    sys.exit(window_harness.main(globals()))
