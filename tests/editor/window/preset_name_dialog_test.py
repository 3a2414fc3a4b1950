"""The curve preset name dialog of the built bundle in a real window, answered as a person does:
the name typed at once, with no click into the field first (the field has the keys when the box
opens), for "Save as preset..." and for "Rename preset..."; and Return on a blank name keeps the
box open and says why, instead of closing it and saving nothing."""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_harness  # noqa: E402
from notes_page_test import choose_preset, curve_editor_rect, curve_point, lane_curve, settings_bytes  # noqa: E402


def dialogs(session, title):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"], env=session.env,
                           capture_output=True, text=True, timeout=60)
    return [int(w) for w in found.stdout.split()]


def active_window(session):
    out = subprocess.run(["xdotool", "getactivewindow"], env=session.env, capture_output=True, text=True, timeout=60)
    return int(out.stdout.strip() or 0)


def focused_dialog(session, title):
    """The dialog, once it is shown and is the window with the input focus."""
    return window_harness.wait_until(lambda: (lambda d: d[0] if len(d) == 1 and active_window(session) == d[0] else None)
                                     (dialogs(session, title)), f"the dialog {title!r} to have the input focus")


def picture(session, window):
    """The window's pixels, cut from the screen where the window is; None once it is gone."""
    found = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(window)], env=session.env,
                           capture_output=True, text=True, timeout=60)
    if found.returncode != 0:
        return None
    g = dict(line.split("=") for line in found.stdout.split())
    path = os.path.join(session.scratch, "dialog.png")
    subprocess.run(["import", "-window", "root", "-crop", f"{g['WIDTH']}x{g['HEIGHT']}+{g['X']}+{g['Y']}", path],
                   env=session.env, check=True, capture_output=True, timeout=60)
    image = window_harness.Image(path)
    return [image.pixel(x, y) for y in range(image.height) for x in range(image.width)]


def custom_curve(host, session):
    rect = curve_editor_rect(960, 696)
    window_harness.wait_until(lambda: lane_curve(host, session)[1][:2] == (0.35, 1.0), "the default curve")
    host.drag(*curve_point(rect, 0.35, 1.0), *curve_point(rect, 0.6, 0.25))
    window_harness.wait_until(lambda: lane_curve(host, session)[1][0] > 0.5, "the dragged point")


def case_typed_names_save_and_rename_without_a_click(session):
    host = session.start_host()
    custom_curve(host, session)

    # "Save as preset...": the first item after the factory ones (nothing is highlighted at first).
    choose_preset(host, 9)
    focused_dialog(session, "Save curve preset")
    host.type_text("Mine")
    host.key("Return")
    window_harness.wait_until(lambda: b"Mine" in settings_bytes(session), "the typed name in the settings file")
    window_harness.wait_until(lambda: not dialogs(session, "Save curve preset"), "the dialog to close")

    # The box now shows "Mine"; "Rename preset..." is two items below it. The field holds the old
    # name, all of it selected, so typing replaces it.
    choose_preset(host, 2)
    focused_dialog(session, "Rename curve preset")
    host.type_text("Yours")
    host.key("Return")
    window_harness.wait_until(lambda: b"Yours" in settings_bytes(session) and b"Mine" not in settings_bytes(session),
                              "the typed new name in the settings file")


def case_a_blank_name_keeps_the_box_open_and_says_why(session):
    host = session.start_host()
    custom_curve(host, session)
    choose_preset(host, 9)
    dialog = focused_dialog(session, "Save curve preset")
    before = picture(session, dialog)

    host.type_text("   ")
    host.key("Return")
    # Still open, and its message changed.
    def says_why():
        assert dialogs(session, "Save curve preset") == [dialog], "the dialog closed on a blank name"
        now = picture(session, dialog)
        return now is not None and now != before

    window_harness.wait_until(says_why, "the dialog to say why")
    time.sleep(1.0)
    assert dialogs(session, "Save curve preset") == [dialog], "the dialog closed on a blank name"
    subprocess.run(["import", "-window", "root", session.capture_path("blank-name")], env=session.env,
                   capture_output=True, timeout=60)
    assert b"POINT" not in settings_bytes(session), "a preset was saved under a blank name"

    # A name typed then (the field still has the keys) is saved.
    host.key("ctrl+a")
    host.type_text("Named")
    host.key("Return")
    window_harness.wait_until(lambda: b"Named" in settings_bytes(session), "the name in the settings file")
    window_harness.wait_until(lambda: not dialogs(session, "Save curve preset"), "the dialog to close")


if __name__ == "__main__":
    sys.exit(window_harness.main(globals()))
