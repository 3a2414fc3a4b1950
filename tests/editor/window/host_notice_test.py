"""What the host hears of changes outside the parameters, through the VST3 component handler of
the built bundle in a real window: a curve dragged with the mouse, a preset picked, a plug-in
loaded or unloaded, and an edit inside a hosted plug-in's window (its own editor or the generic
one) made with real input each tell it once that the project changed (the handler's setDirty), so
that it asks to save; a parameter change and a restored rack do not."""

import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_harness  # noqa: E402
from instrument_page_test import centre, in_strip, region, strip_layout  # noqa: E402
from notes_page_test import choose_preset, close, curve_editor_rect, curve_point, lane_curve  # noqa: E402
from plugin_picker_test import PAGE_W, picker_shown  # noqa: E402
from plugin_windows_test import click_for_window, edit_button, fixture_bundle, geometry, xdo  # noqa: E402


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


def hosted_states(path):
    """The "state" texts of the hosted plug-ins in a saved state, in slot order."""
    with open(path, "rb") as f:
        return re.findall(rb'state="([^"]*)"', f.read())


def case_edits_in_hosted_plugin_windows_each_tell_the_host_once(session):
    # Slot 1: a synth with no editor of its own (the generic editor); slot 2: one whose own editor
    # makes a gesture of three steps when the wheel turns up over it, and calls setDirty when it
    # turns down.
    state = session.rack_state({"slots": [
        {"index": 0, "instrument": {"file": "$FIXTURES", "name": "Fixture Synth"}},
        {"index": 1, "instrument": {"file": fixture_bundle(session, "TvrWheelEditor.vst3")}},
    ]})
    host = session.start_host()
    host.load(state)
    host.wait_state_contains(b"Fixture Wheel Editor")
    host.wait_state_contains(b"Fixture Synth")
    assert dirty_calls(host, 0, "nothing") == 0, "a restored rack was told as a change"
    host.tab(2)
    parts = strip_layout(PAGE_W)
    saved = os.path.join(session.scratch, "edits.state")

    def states_now():
        host.save(saved)
        return hosted_states(saved)

    unedited = os.path.join(session.scratch, "unedited.state")
    host.save(unedited)
    before = hosted_states(unedited)

    # The wheel over the plug-in's own editor (100 x 50 px at the top left of its window): one
    # gesture, told once.
    wheel = click_for_window(session, host, edit_button(in_strip(parts["instrument"], 1)), "Fixture Wheel Editor")
    x, y = geometry(session, wheel)[:2]
    xdo(session, "mousemove", "--sync", x + 50, y + 25, "click", "4")
    window_harness.wait_until(lambda: states_now()[1] != before[1], "the wheel's edit in the hosted state")
    assert dirty_calls(host, 1, "the host to be told of the gesture") == 1, "not one setDirty for one gesture"
    edited = states_now()

    # The wheel down: the plug-in's own setDirty, told once.
    xdo(session, "mousemove", "--sync", x + 50, y + 25, "click", "5")
    assert dirty_calls(host, 1, "the host to be told of the plug-in's setDirty") == 1, "not one setDirty for one setDirty"

    # A drag along the generic editor's first slider ("Level", a row 40 px high with its name in
    # the first 100 px): one gesture of many changes, told once.
    generic = click_for_window(session, host, edit_button(parts["instrument"]), "Fixture Synth")
    gx, gy, gw, _ = geometry(session, generic)
    xdo(session, "mousemove", "--sync", gx + 160, gy + 20, "mousedown", "1")
    for step in range(1, 9):
        xdo(session, "mousemove", "--sync", gx + 160 + step * (gw - 320) // 8, gy + 20)
    xdo(session, "mouseup", "1")
    xdo(session, "mousemove", "--sync", 5, 1690)
    window_harness.wait_until(lambda: states_now()[0] != edited[0], "the slider's edit in the hosted state")
    assert dirty_calls(host, 1, "the host to be told of the drag") == 1, "not one setDirty for one drag"

    # What the host hands back lands untold, the hosted states applied.
    host.load(unedited)
    window_harness.wait_until(lambda: states_now() == before, "the restored hosted states")
    assert dirty_calls(host, 0, "nothing") == 0, "a restore of edited plug-ins was told as a change"


if __name__ == "__main__":
    sys.exit(window_harness.main(globals()))
