"""The editor window of the built bundle, in a real X window: the enable switch under a real
click, in one instance and across two, the size limits, and the tabs."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_harness  # noqa: E402

GREEN = 0x2e8b40   # the switch while humanising is enabled
RED = 0xb03030     # ... and while it is disabled
TAB_BAR = 0x10141a
PAGE = 0x14171c
HEADER = 56
RATE = 48000
WINDOW_SAMPLES = RATE // 2   # the "Window" parameter at its minimum, 0.5 s


def switch_point(width):
    """A point on the switch's face, left of its text."""
    cell = min(width, 122)
    return (width - cell) + (cell - 108) // 2 + 8, (HEADER - 26) // 2 + 13


def synth_host(session, **options):
    """A host whose plug-in has the fixture synth in slot 1 and the shortest window."""
    state = session.rack_state({"slots": [{"index": 0, "instrument": {"file": "$FIXTURES", "name": "Fixture Synth"}}]})
    host = session.start_host(state=state, **options)
    for i in range(options.get("instances", 1)):
        host.wait_state_contains(b"Fixture Synth", instance=i)
        host.param("Window", 0.0, instance=i)
    return host


def expect_humanising(host, enabled):
    """Humanising holds a note back one window; switched off, it plays at once."""
    latency = host.probe(1, 60)
    assert latency is not None, "the synth stayed silent"
    if enabled:
        assert latency >= WINDOW_SAMPLES - 512, f"note came after {latency} samples, not held back one window"
    else:
        assert latency < 2 * 512, f"note came after {latency} samples, not straight through"


def case_switch_flips_the_flag(session):
    host = synth_host(session)
    assert (host.windows[0]["w"], host.windows[0]["h"]) == (960, 696)
    x, y = switch_point(960)

    host.wait_shade(x, y, GREEN)
    host.capture("enabled")
    expect_humanising(host, True)

    host.click(x, y)
    host.wait_shade(x, y, RED)
    host.capture("disabled")
    expect_humanising(host, False)

    host.click(x, y)
    host.wait_shade(x, y, GREEN)
    expect_humanising(host, True)


def case_other_instance_follows(session):
    host = synth_host(session, instances=2)
    x, y = switch_point(960)
    for i in (0, 1):
        host.wait_shade(x, y, GREEN, instance=i)

    # A click in the first window: the second follows on its own, and so does its humanising.
    host.click(x, y, instance=0)
    host.wait_shade(x, y, RED, instance=1)
    host.capture("second-follows", instance=1)
    assert host.probe(1, 60, instance=1) < 2 * 512

    host.click(x, y, instance=1)
    host.wait_shade(x, y, GREEN, instance=0)


TOOLTIP = 0x181f22  # the framework's tooltip fill in its default dark look


def tooltip_share(image, x0, y0, x1, y1):
    """The share of the rectangle's pixels in the tooltip's fill colour."""
    pixels = [(x, y) for x in range(x0, x1, 2) for y in range(y0, y1, 2)]
    return sum(image.near(x, y, TOOLTIP, 3) for x, y in pixels) / len(pixels)


def case_switch_shows_its_tooltip(session):
    host = session.start_host()
    x, y = switch_point(960)
    # The tip opens left of and below the pointer, over the tab bar's empty right part.
    area = (x - 150, HEADER + 4, x - 30, HEADER + 24)
    assert tooltip_share(host.capture(), *area) < 0.05, "tooltip colour before any hover"

    window = host.windows[0]
    host.xdotool("mousemove", "--sync", window["x"] + x, window["y"] + y)
    image = host.wait_capture(lambda image: tooltip_share(image, *area) > 0.45, "the switch's tooltip", timeout=60)
    host.capture("tooltip")
    # Its text is drawn light on it.
    assert any(image.pixel(px, py) & 0xff > 0xc0 for px in range(area[0], area[2]) for py in range(HEADER - 20, HEADER + 40)), \
        "no tooltip text"

    # The pointer gone from the editor, the tip goes too.
    host.xdotool("mousemove", "--sync", 5, 1690)
    host.wait_capture(lambda image: tooltip_share(image, *area) < 0.05, "the tooltip to go", timeout=60)


def check_layout(image, w, h):
    assert (image.width, image.height) == (w, h)
    x, y = switch_point(w)
    left = x - 8
    assert image.near(x, y, GREEN), f"switch at {x}, {y}: {image.pixel(x, y):06x}"
    assert image.near(left + 100, y, GREEN), "switch's right end"
    assert not image.near(left - 4, y, GREEN) and not image.near(left + 112, y, GREEN), "switch wider than 108"
    assert image.near(x, 14, GREEN, 60) is False and image.near(x, 16, GREEN), "switch top at 15"
    # The accent line is the header's last row; the tab bar starts under it.
    assert (image.pixel(w // 4, HEADER - 1) & 0xff) > 0x90, "accent line"
    assert image.near(w - 10, HEADER + 15, TAB_BAR, 3), "tab bar"
    # The Notes page shows its background in the gap between its top row and the lane list.
    assert image.near(w // 2, HEADER + 30 + 72, PAGE, 3), "page"


def case_resizes_to_both_limits(session):
    host = session.start_host()
    for w, h in ((760, 560), (2200, 1600)):
        assert host.resize(w, h) == (w, h)
        check_layout(host.capture(f"{w}x{h}"), w, h)

    # Beyond the limits the editor keeps to them.
    assert host.resize(600, 400) == (760, 560)
    assert host.resize(2600, 1700) == (2200, 1600)


def case_tabs_switch_pages(session):
    host = session.start_host(size=(760, 560))
    assert host.geometry() == (760, 560)
    names = ["phrase", "notes", "instrument", "monitor"]
    # Opens on "Notes".
    x = int(host.command("tabpos 1").split()[1])
    assert host.capture().near(x, HEADER + 4, PAGE, 3)
    for n in (0, 2, 3, 1):
        host.tab(n)
        host.capture(names[n])


if __name__ == "__main__":
    sys.exit(window_harness.main(globals()))
