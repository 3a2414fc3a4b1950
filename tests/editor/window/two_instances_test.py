"""Two instances' editors in one host process: one instance going, or a host that destroys its
windows before the plug-in's view, must leave the other's editor painting and taking input, and no
X error of the plug-in's connection may reach the host (the host ends on one, as a GTK host does)."""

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


def quit_cleanly(host):
    """The last instances go too without an X error (the host would end with code 3)."""
    assert host.command("quit") == "bye"
    code = host.process.wait(60)
    assert code == 0, f"the host ended with code {code} as it quit"


def case_removing_an_instance_leaves_the_other_editor_working(session):
    # A track deleted with its editor open, and one whose editor was closed before.
    for close_first in (False, True):
        host = session.start_host(instances=2)
        expect_working(host, 0, "before")
        if close_first:
            host.close_editor(1)
        host.command("@1 remove")
        expect_working(host, 0, "after-removal" + ("-of-a-closed-editor" if close_first else ""))
        quit_cleanly(host)
        session.stop_host(host)


def case_editors_outlive_a_host_that_destroys_their_windows_first(session):
    host = session.start_host(instances=2, args=["--frames"])
    for cycle in range(10):
        closing, other = cycle % 2, 1 - cycle % 2
        # The frame goes with the editor's window and the plug-in's view in it, and the other frame
        # is restacked; the view is removed only afterwards. An X error of the plug-in ends the host
        # here, and the next command says so.
        host.close_editor(closing)
        expect_working(host, other, f"cycle-{cycle}-instance-{other}")
        host.open_editor(closing)
    for i in range(2):
        expect_working(host, i, f"end-instance-{i}")
    # The host's own errors still reach its handler past the plug-in's.
    before = int(host.command("xerror").split()[1])
    assert int(host.command("xerror").split()[1]) == before + 1, "an error of the host's connection was kept from it"
    quit_cleanly(host)


if __name__ == "__main__":
    sys.exit(window_harness.main(globals()))
