"""What the host hears of changes outside the parameters, through the VST3 component handler of
the built bundle in a real window: a curve dragged with the mouse, a preset picked and a plug-in
loaded or unloaded with real input each tell it once that the project changed (the handler's
setDirty), so that it asks to save; a parameter change and a restored rack do not."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_harness  # noqa: E402
from instrument_page_test import centre, region, strip_layout  # noqa: E402
from notes_page_test import choose_preset, close, curve_editor_rect, curve_point, lane_curve  # noqa: E402
from plugin_picker_test import PAGE_W, picker_shown  # noqa: E402


def dirty_calls(host, expected, what, quiet=2.0):
    """Waits until the host has counted the expected setDirty calls, then for a moment in which
    no more come; returns how many came in all."""
    counted = [0]

    def arrived():
        counted[0] += host.dirty()
        return counted[0] >= expected

    window_harness.wait_until(arrived, what)
    end = time.monotonic() + quiet
    while time.monotonic() < end:
        counted[0] += host.dirty()
        time.sleep(0.1)
    return counted[0]


def case_curve_gesture_and_preset_each_tell_the_host_once(session):
    host = session.start_host()
    rect = curve_editor_rect(960, 696)
    window_harness.wait_until(lambda: lane_curve(host, session)[1][:2] == (0.35, 1.0), "the default curve")
    assert dirty_calls(host, 0, "nothing") == 0, "the host was told of a change before any was made"

    # A parameter reaches the host as itself: no setDirty.
    host.param("Lane 1 Glide", 0.5)
    assert dirty_calls(host, 0, "nothing") == 0, "a parameter change was also told as a state change"

    # A drag of many mouse moves is one edit.
    host.drag(*curve_point(rect, 0.35, 1.0), *curve_point(rect, 0.5, 0.5), steps=12)
    window_harness.wait_until(lambda: lane_curve(host, session)[1][0] > 0.45, "the dragged point in the state")
    assert dirty_calls(host, 1, "the host to be told of the drag") == 1, "not one setDirty for one drag"

    # A factory preset picked with real keys: "Crescendo", the third item (the dragged curve
    # matches no preset, so the first Down reaches the first item).
    choose_preset(host, 3)
    crescendo = [(0.0, 0.15, -0.2), (1.0, 1.0, 0.0)]
    window_harness.wait_until(lambda: close(lane_curve(host, session), crescendo), "Crescendo's points in the state")
    assert dirty_calls(host, 1, "the host to be told of the preset") == 1, "not one setDirty for one preset"


def case_slot_load_and_unload_each_tell_the_host_once(session):
    session.known_plugins(session.options.fixtures)
    host = session.start_host()
    host.tab(2)
    parts = strip_layout(PAGE_W)
    empty_caption = region(host.capture(), parts["instrument"])

    # Slot 1's instrument chosen in the picker with real keys.
    host.click(*centre(parts["instrument"]))
    host.wait_capture(picker_shown, "the picker to open")
    host.type_text("mono synth")
    time.sleep(0.5)
    host.key("Return")
    host.wait_capture(lambda im: not picker_shown(im) and region(im, parts["instrument"]) != empty_caption,
                      "the rack view with slot 1's new instrument")
    host.wait_state_contains(b"Fixture Mono Synth")
    assert dirty_calls(host, 1, "the host to be told of the load") == 1, "not one setDirty for one load"
    loaded = os.path.join(session.scratch, "loaded.state")
    host.save(loaded)

    # Its "x": the place empties.
    host.click(*centre(parts["unload"]))
    host.wait_capture(lambda im: region(im, parts["instrument"]) == empty_caption, "slot 1 to show no instrument")
    assert dirty_calls(host, 1, "the host to be told of the unload") == 1, "not one setDirty for one unload"

    # A restore is what the host already holds: the plug-in it brings back lands untold.
    host.load(loaded)
    host.wait_capture(lambda im: region(im, parts["instrument"]) != empty_caption, "the restored instrument")
    host.wait_state_contains(b"Fixture Mono Synth")
    assert dirty_calls(host, 0, "nothing") == 0, "a restore was told as a change"


if __name__ == "__main__":
    sys.exit(window_harness.main(globals()))
