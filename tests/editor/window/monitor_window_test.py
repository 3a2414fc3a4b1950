"""The Monitor page of the built bundle in a real X window, with audio running: a looping
performance with lanes and the phrase shaping on scrolls through the plot, Freeze under a real
click stops it, and the plot fits the minimum size."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_harness  # noqa: E402

PAGE_Y = 56 + 30           # header and tab bar
FIRST_TRACK = 0x58a6ff     # the first track's colour
NOTE_START = 0x3fb950      # a note's start tick
FROZEN = 0xb03030          # the Freeze button while on


def performance(session):
    """Four seconds, looped: long and short notes across two octaves, and the controllers the
    lanes and the phrase own, moving."""
    lines = ["loop 4000"]
    for i in range(16):
        at = i * 250
        note = 48 + (i * 7) % 24
        length = 1200 if i % 4 == 0 else 180
        lines += [f"{at} on 1 {note} 96", f"{at + length} off 1 {note}"]
    for i in range(80):
        at = i * 50
        lines += [f"{at} cc 1 1 {(i * 3) % 128}", f"{at + 25} cc 1 11 {127 - (i * 5) % 100}",
                  f"{at + 10} cc 1 2 {64 + (i % 20) * 3}"]
    path = os.path.join(session.scratch, "performance.txt")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return path


def configure(host):
    """A 0.5 s humanising window; lane 1 on controller 1 (its default), lane 2 on 11 (its
    default); the phrase on controller 2 with a vibrato depth follower on 21: four tracks."""
    host.param("Window", 0.0)
    host.param("Lane 2 On", 1.0)
    host.param("Phrase humanize", 1.0)
    host.param("Phrase CC", 2 / 127)
    host.param("Vibrato depth CC", 21 / 128)


def lane_has_notes(image, width, height, right=None):
    """A note's start tick in the note lane (the page's bottom 88 pixels less 12), left of x
    `right` if given: with it at a third of the width, the notes have scrolled a good way in."""
    bottom = height - 12
    for y in range(bottom - 80, bottom - 8, 2):
        for x in range(14, (right or width - 14), 2):
            if image.near(x, y, NOTE_START, 40):
                return True
    return False


def plot_region(image, width, height):
    """The plot's pixels, below the control row: what scrolls."""
    return [image.pixel(x, y) for y in range(PAGE_Y + 50, height - 14, 3) for x in range(14, width - 14, 3)]


def case_live_plot_with_audio(session):
    host = session.start_host(midi=performance(session))
    configure(host)
    host.tab(3)

    # The first track's swatch, and notes in the lane, as the performance plays.
    host.wait_pixel(25, PAGE_Y + 63, FIRST_TRACK, tolerance=8)
    host.wait_capture(lambda image: lane_has_notes(image, 960, 696, right=320), "notes across the note lane")
    host.capture("live-960x696")

    # Freeze: the button turns red and the plot stands still while the audio keeps playing.
    freeze = (960 - 12 - 48, PAGE_Y + 12 + 15)
    host.click(*freeze)
    host.wait_shade(freeze[0] - 30, freeze[1], FROZEN)
    # Each capture takes far longer than the 33 ms in which a live plot moves on (the release
    # below shows it moving between captures), so equal captures mean a plot standing still.
    first = plot_region(host.capture("frozen"), 960, 696)
    for _ in range(3):
        assert plot_region(host.capture(), 960, 696) == first, "the frozen plot moved"

    # Released, it scrolls again.
    host.click(*freeze)
    host.wait_capture(lambda image: plot_region(image, 960, 696) != first, "the plot to scroll again")

    assert host.resize(760, 560) == (760, 560)
    host.wait_pixel(25, PAGE_Y + 63, FIRST_TRACK, tolerance=8)
    host.wait_capture(lambda image: lane_has_notes(image, 760, 560, right=250), "notes across the lane at 760 x 560")
    host.capture("live-760x560")


if __name__ == "__main__":
    sys.exit(window_harness.main(globals()))
