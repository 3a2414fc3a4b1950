"""The plug-in picker of the built bundle in a real X window, the whole way a person goes: from an
empty rack whose plug-in list holds the fixture bundle and ZamVerb, slot 1's instrument button
opens the picker, a typed filter narrows the list, Return loads the instrument, which then sounds
when MIDI plays; slot 1's insert button opens the picker again with the same filter, which is
typed over, and a double-click loads ZamVerb as the insert; the saved state then holds both."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_harness  # noqa: E402
from instrument_page_test import PAGE_X, PAGE_Y, bright_pixels, centre, in_strip, region, strip_layout  # noqa: E402

ZAMVERB = "/usr/lib/vst3/ZamVerb.vst3"
SURFACE = 0x1e222a
SELECTED_ROW = 0x2d3440

# The picker view at the default size (page 958 x 608): caption, filter field, list, buttons.
PAGE_W, PAGE_H = 960 - 2, 696 - 56 - 30 - 2
LEFT = PAGE_X + 12
WIDTH = PAGE_W - 24
FILTER = (LEFT, PAGE_Y + 12 + 26 + 6, WIDTH, 28)
LIST_TOP = FILTER[1] + 28 + 6
LIST_BOTTOM = PAGE_Y + PAGE_H - 12 - 32 - 8
ROW = 24


def row_name(row):
    """Where a row's name is drawn: its left 60 %."""
    return (LEFT + 8, LIST_TOP + ROW * row + 4, WIDTH * 6 // 10 - 12, ROW - 8)


def picker_shown(image):
    # The list's own background near its bottom, far below the rows, where the rack view has strips.
    return image.near(LEFT + WIDTH // 2, LIST_BOTTOM - 10, SURFACE, 3)


def rows_with_names(image):
    count = 0
    while count < 20 and bright_pixels(image, row_name(count)) > 10:
        count += 1
    return count


def case_filter_return_and_double_click_load_an_instrument_and_its_insert(session):
    session.known_plugins(session.options.fixtures, ZAMVERB)
    host = session.start_host()
    host.param("Window", 0.0)
    host.tab(2)

    parts = strip_layout(PAGE_W)
    empty_caption = region(host.capture(), in_strip(parts["instrument"], 1))

    # Slot 1's instrument button: the picker, every known plug-in but the product, the first row
    # highlighted, the keyboard focus in the filter field.
    host.click(*centre(parts["instrument"]))
    image = host.wait_capture(picker_shown, "the picker to open")
    host.capture("picker")
    assert rows_with_names(image) == 10, f"{rows_with_names(image)} rows, not the 9 fixtures and ZamVerb"
    assert image.near(LEFT + WIDTH // 2, LIST_TOP + ROW // 2, SELECTED_ROW, 3), "the first row is not highlighted"

    # Two words typed with real keys leave one row: "Fixture Mono Synth".
    host.type_text("mono synth")
    image = host.wait_capture(lambda im: rows_with_names(im) == 1, "the typed filter to leave one row")
    host.capture("filtered")

    # Return in the filter field loads the highlighted row and returns to the rack view, where
    # slot 1 names its instrument.
    host.key("Return")
    image = host.wait_capture(lambda im: not picker_shown(im)
                              and region(im, parts["instrument"]) != empty_caption,
                              "the rack view with slot 1's new instrument")
    host.capture("instrument-loaded")
    host.midi("on 1 60 100")
    window_harness.wait_until(lambda: host.peak() > 0.01, "the loaded instrument to sound")
    host.wait_state_contains(b"Fixture Mono Synth")

    # Slot 1's insert button: the picker again, still filtered, so one row.
    empty_insert = region(image, parts["insert"])
    host.click(*centre(parts["insert"]))
    image = host.wait_capture(lambda im: picker_shown(im) and rows_with_names(im) == 1,
                              "the picker to open with the last filter")
    host.capture("insert-picker")

    # The filter typed over: ZamVerb alone; a double-click on its row loads it as the insert.
    host.key("ctrl+a")
    host.type_text("zamverb")
    host.wait_capture(lambda im: rows_with_names(im) == 1 and im.near(LEFT + WIDTH // 2, LIST_TOP + ROW // 2, SELECTED_ROW, 3)
                      and region(im, row_name(0)) != region(image, row_name(0)), "the list to show ZamVerb alone")
    host.double_click(LEFT + 60, LIST_TOP + ROW // 2)
    image = host.wait_capture(lambda im: not picker_shown(im) and region(im, parts["insert"]) != empty_insert,
                              "the rack view with slot 1's insert")
    host.capture("insert-loaded")

    # Both in the saved state, and the instrument still sounds through the insert.
    state = os.path.join(session.scratch, "both.state")
    host.wait_state_contains(b"ZamVerb")
    host.save(state)
    with open(state, "rb") as f:
        saved = f.read()
    assert b"Fixture Mono Synth" in saved and b"ZamVerb" in saved
    host.peak()
    window_harness.wait_until(lambda: host.peak() > 0.01, "the instrument to sound through its insert")


def case_the_filter_has_the_keys_when_the_focus_is_taken_right_after_the_click(session):
    """The picker opened by one click while another window held the X focus, and the X focus taken
    away again a moment after the click, as a host's window manager activating the host's window
    late does, or an earlier hand-back of the keyboard reaching the host only then: the filter field
    still gets what is typed next. Twice, as the field is the same from one opening to the next."""
    session.known_plugins(session.options.fixtures, ZAMVERB)
    host = session.start_host()
    host_window = host.windows[0]["id"]
    host.param("Window", 0.0)
    host.tab(2)
    parts = strip_layout(PAGE_W)
    cancel = (LEFT + 150 + 8 + 50, PAGE_Y + PAGE_H - 12 - 16)

    for slot, part, typed, rows in ((0, "instrument", "mono synth", 1), (1, "insert", "zz", 0)):
        host.xdotool("windowfocus", "--sync", host_window)
        x, y = centre(in_strip(parts[part], slot))
        window = host.windows[0]
        # The pointer stays where it clicked, as a person's does.
        host.xdotool("mousemove", "--sync", window["x"] + x, window["y"] + y, "click", "1")
        time.sleep(0.3)
        host.xdotool("windowfocus", "--sync", host_window)
        host.type_text(typed)
        host.wait_capture(lambda im: picker_shown(im) and rows_with_names(im) == rows,
                          f"the typed filter to leave {rows} row(s)", timeout=20.0)
        host.capture(f"typed-{part}")
        host.click(*cancel)
        host.wait_capture(lambda im: not picker_shown(im), "the rack view")


if __name__ == "__main__":
    sys.exit(window_harness.main(globals()))
