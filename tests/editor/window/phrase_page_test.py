"""The phrase page of the built bundle in a real X window: a note name typed with real keys reaches
the processor, host-side changes show on the page, and captures of the page at both sizes."""

import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_harness  # noqa: E402

PAGE = 0x14171c
# The page's origin in the editor: under the 56-pixel header and the 30-pixel tab bar, inside the
# tabbed component's 1-pixel outline.
PAGE_X, PAGE_Y = 1, 56 + 30
# The note entry and the tick box of the on switch, in editor coordinates.
ENTRY = (PAGE_X + 126, PAGE_Y + 159, 70, 24)
TICK_BOX = (PAGE_X + 16 + 4, PAGE_Y + 16 + 6, 16, 16)
# A point of the page right of the note entry, where there is no control.
EMPTY = (PAGE_X + 600, PAGE_Y + 170)
# The outline of a text editor that holds the keyboard focus.
FOCUSED_OUTLINE = 0x8e989b


def centre(rect):
    x, y, w, h = rect
    return x + w // 2, y + h // 2


def pixels(image, rect):
    x, y, w, h = rect
    return [image.pixel(px, py) for py in range(y, y + h) for px in range(x, x + w)]


def changed(before, rect):
    """A capture predicate: the rectangle no longer looks as it did in `before`."""
    old = pixels(before, rect)
    return lambda image: pixels(image, rect) != old


def keyswitch_text(host):
    return host.params()["Keyswitch threshold"][1]


def plugin_window(session, host):
    """The plug-in's own X window: the innermost one of the host window's size."""
    window = host.windows[0]
    tree = subprocess.run(["xwininfo", "-tree", "-id", str(window["id"])], env=session.env, check=True,
                          capture_output=True, text=True, timeout=60).stdout
    own = re.findall(r"^\s+(0x[0-9a-f]+) .*\s%dx%d\+0\+0\s" % (window["w"], window["h"]), tree, re.M)
    assert own, "no window of the plug-in inside the host's"
    return str(int(own[-1], 16))


def focused_window(session):
    return subprocess.run(["xdotool", "getwindowfocus", "-f"], env=session.env, check=True, capture_output=True,
                          text=True, timeout=60).stdout.strip()


def entry_has_focus(image):
    """The entry's text editor draws its focused outline only while it holds the keyboard focus."""
    return image.near(ENTRY[0] + 1, centre(ENTRY)[1], FOCUSED_OUTLINE, 30)


def type_into_entry(session, host, keys, commit):
    """Opens the note entry with a real click, types over its text and commits the edit."""
    # Each press makes the window manager focus the host's window and the plug-in take the X focus
    # back. The entry opens its editor on the release, and the editor gets the keyboard focus only
    # while the plug-in's window holds the X focus: so the release waits for it, as a person's
    # slower click does.
    own = plugin_window(session, host)
    window = host.windows[0]
    x, y = centre(ENTRY)
    host.xdotool("mousemove", "--sync", window["x"] + x, window["y"] + y, "mousedown", "1")
    window_harness.wait_until(lambda: focused_window(session) == own, "the plug-in's window to hold the X focus")
    host.xdotool("mouseup", "1")
    # Off every window, as after the harness's clicks: no hover in the captures, and the next
    # press is a real move.
    host.xdotool("mousemove", "--sync", 5, 1690)
    host.wait_capture(entry_has_focus, "the entry's editor to take the keyboard focus")
    host.type_text(keys)
    host.capture("typing-" + keys)
    if commit == "return":
        host.key("Return")
    else:
        # A click on an empty part of the page takes the focus away.
        host.click(*EMPTY)


def case_typed_note_name_sets_the_parameter(session):
    host = session.start_host()
    host.tab(0)
    shown = host.capture("before")

    type_into_entry(session, host, "d#2", "return")
    window_harness.wait_until(lambda: keyswitch_text(host) == "D#2", "the keyswitch threshold to read D#2")
    shown = host.wait_capture(changed(shown, ENTRY), "the entry to show the new name")
    host.capture("typed-d#2")

    # Not a note name: the parameter stays, and the entry shows its name again.
    type_into_entry(session, host, "H3", "return")
    host.wait_capture(lambda image: pixels(image, ENTRY) == pixels(shown, ENTRY), "the entry to read D#2 again")
    assert keyswitch_text(host) == "D#2"

    # Leaving the entry commits what was typed.
    type_into_entry(session, host, "c4", "focus")
    window_harness.wait_until(lambda: keyswitch_text(host) == "C4", "the keyswitch threshold to read C4")
    host.capture("typed-c4")


def case_host_changes_show_on_the_page(session):
    host = session.start_host()
    host.tab(0)
    before = host.capture()

    # Set by the host as automation would: the page follows on its own.
    host.param("Phrase humanize", 1.0)
    host.wait_capture(changed(before, TICK_BOX), "the on switch to show its tick")
    host.param("Keyswitch threshold", 60 / 127)
    host.wait_capture(changed(before, ENTRY), "the entry to show the new threshold")
    host.capture("after-host-changes")
    assert keyswitch_text(host) == "C4"


def case_captures_at_both_sizes(session):
    host = session.start_host()
    host.tab(0)
    host.capture("phrase-960x696")
    assert host.resize(760, 560) == (760, 560)
    image = host.capture("phrase-760x560")
    assert image.near(PAGE_X + 8, PAGE_Y + 8, PAGE, 3), "page background"


if __name__ == "__main__":
    sys.exit(window_harness.main(globals()))
