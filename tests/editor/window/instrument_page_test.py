"""The "Instrument" page of the built bundle in a real X window: strips restored with the fixture
synth and a real insert show their plug-ins and live load figures while audio runs, an "x" clicked
with real input empties its place and the sound stops, and at the minimum size every strip can be
scrolled into view."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_harness  # noqa: E402

ZAMVERB = "/usr/lib/vst3/ZamVerb.vst3"
PAGE = 0x14171c
PAGE_X, PAGE_Y = 1, 56 + 30 + 1   # the tabbed component's content, inside its 1 px outline
STRIP_PITCH, STRIP_HEIGHT = 58, 52
SCROLL_BAR = 8


def strip_layout(page_width):
    """Editor-local rectangles (x, y, w, h) of strip 0's parts, as the page lays them out."""
    width = page_width - 24 - SCROLL_BAR
    left = PAGE_X + 12
    top = PAGE_Y + 12

    def rect(x0, x1, inset=2):
        return (left + x0 + inset, top + 4 + inset, x1 - x0 - 2 * inset, STRIP_HEIGHT - 8 - 2 * inset)

    rest = width - 84
    instrument = max(180, rest // 3)
    insert_start = 84 + instrument + 8
    insert = max(160, (width - insert_start) // 2)
    return {
        "number": rect(0, 28, 0),
        "load": rect(28, 78, 0),
        "instrument": rect(84, 84 + instrument - 68),
        "unload": rect(84 + instrument - 68, 84 + instrument - 44),
        "insert": rect(insert_start, insert_start + insert - 68),
    }


def in_strip(r, slot):
    x, y, w, h = r
    return (x, y + STRIP_PITCH * slot, w, h)


def centre(r):
    x, y, w, h = r
    return x + w // 2, y + h // 2


def bright_pixels(image, r):
    """Pixels well above the page's darkness: text on the page, or a caption on a button."""
    x0, y0, w, h = r
    count = 0
    for y in range(y0, y0 + h):
        for x in range(x0, x0 + w):
            p = image.pixel(x, y)
            if max((p >> 16) & 0xff, (p >> 8) & 0xff, p & 0xff) > 0x70:
                count += 1
    return count


def region(image, r):
    x0, y0, w, h = r
    return [image.pixel(x, y) for y in range(y0, y0 + h) for x in range(x0, x0 + w)]


def case_strips_show_load_and_x_empties_the_place(session):
    state = session.rack_state({"slots": [
        {"index": 0, "instrument": {"file": "$FIXTURES", "name": "Fixture Synth"}, "insert": {"file": ZAMVERB}},
        {"index": 1, "insert": {"file": ZAMVERB}},
    ]})
    # Restored into the running plug-in, once the host has prepared it: a restore that races the
    # host's first prepare can deadlock the rack while the message thread installs a plug-in.
    host = session.start_host()
    host.load(state)
    host.wait_state_contains(b"ZamVerb")
    host.param("Window", 0.0)
    host.tab(2)

    parts = strip_layout(960 - 2)
    load = parts["load"]
    upper = (load[0], load[1], load[2], load[3] // 2)
    lower = (load[0], load[1] + load[3] // 2, load[2], load[3] - load[3] // 2)

    # A held note: slot 1 sounds through its insert until its instrument goes.
    host.midi("on 1 60 100")
    window_harness.wait_until(lambda: host.peak() > 0.01, "the restored synth to sound")

    # While audio runs, slot 1's meter shows two lines: the instrument's time and the insert's.
    # Slot 2 has no instrument, so its meter stays empty; its insert, named on its place, may come
    # a little later (an insert without buses at first is loaded once more).
    def restored(im):
        return (bright_pixels(im, upper) > 20 and bright_pixels(im, lower) > 20
                and region(im, in_strip(parts["insert"], 1)) != region(im, in_strip(parts["insert"], 2)))

    image = host.wait_capture(restored, "slot 1's meter to show both figures and slot 2 its insert")
    host.capture("playing")
    assert bright_pixels(image, in_strip(load, 1)) == 0, "a slot without an instrument shows a load"
    synth_caption = region(image, parts["instrument"])

    # The instrument's "x", clicked for real: the place empties, the meter goes blank, the sound stops.
    host.click(*centre(parts["unload"]))
    try:
        image = host.wait_capture(lambda im: bright_pixels(im, load) == 0, "slot 1's meter to go blank")
    except TimeoutError:
        # Once in about seventy runs under load the click had no effect. What is kept tells a lost
        # click (the state still holds the synth, the page still moves) from an unload not shown
        # or a message thread that stopped.
        first = host.capture("unload-without-effect")
        time.sleep(1.0)
        moving = region(first, load) != region(host.capture(), load)
        path = os.path.join(session.scratch, "after-click.state")
        try:
            host.save(path)
            with open(path, "rb") as f:
                held = "yes" if b"Fixture Synth" in f.read() else "no"
        except (TimeoutError, RuntimeError):
            held = "unknown (no state)"
        raise AssertionError("slot 1's meter did not go blank after a real click on its x; the state still "
                             f"holds the synth: {held}; the meter still changes: {moving}") from None
    host.capture("unloaded")
    assert region(image, parts["instrument"]) != synth_caption, "slot 1 still shows its instrument"
    host.peak()
    window_harness.wait_until(lambda: host.peak() == 0.0, "silence after the instrument was unloaded")


def case_every_strip_is_reachable_at_the_minimum_size(session):
    host = session.start_host(size=(760, 560))
    host.tab(2)
    assert host.geometry() == (760, 560)

    page_w, page_h = 760 - 2, 560 - 56 - 30 - 2
    viewport_h = page_h - 24 - 18 - 34 - 8
    bar_x = PAGE_X + 12 + (page_w - 24) - SCROLL_BAR // 2
    bar_top, bar_bottom = PAGE_Y + 12 + 2, PAGE_Y + 12 + viewport_h - 3

    top = host.capture("top")
    thumb = top.pixel(bar_x, bar_top)
    assert not top.near(bar_x, bar_bottom, thumb, 8), "the strips fit without scrolling"

    # Wheel down over the strips until the scroll bar's thumb reaches the bottom of its track.
    window = host.windows[0]
    host.xdotool("mousemove", "--sync", window["x"] + PAGE_X + 200, window["y"] + PAGE_Y + 150)

    def scrolled_to_end():
        host.xdotool("click", "--repeat", "5", "5")
        return host.capture().near(bar_x, bar_bottom, thumb, 8)

    window_harness.wait_until(scrolled_to_end, "the strips to scroll to their end", interval=0.3)
    end = host.capture("end")

    # Strip 16 is then the viewport's last row, 6 px above its bottom edge.
    last = (PAGE_X + 12, PAGE_Y + 12 + viewport_h - STRIP_PITCH + 4, 28, STRIP_HEIGHT - 8)
    assert bright_pixels(end, last) > 20, "no strip number in the last row"
    assert region(end, last) != region(top, last)


if __name__ == "__main__":
    sys.exit(window_harness.main(globals()))
