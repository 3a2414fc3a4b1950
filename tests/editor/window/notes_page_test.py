"""The Notes page of the built bundle in a real window: a curve point dragged with the mouse, a
factory preset picked with real input, and a user preset that outlives the editor and reaches a
second instance. What the page did is read back from the plug-in's saved state."""

import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_harness  # noqa: E402

HEADER = 56
TAB_DEPTH = 30


def page_origin():
    """The page's top-left corner in the editor: below the header and the tab bar, inside the
    tabbed component's one-pixel outline on the left."""
    return 1, HEADER + TAB_DEPTH


def page_size(w, h):
    return w - 2, h - HEADER - TAB_DEPTH - 1


def curve_editor_rect(w, h):
    """The curve editor's bounds in the editor, from the Notes page's layout arithmetic."""
    ox, oy = page_origin()
    pw, ph = page_size(w, h)
    x = 12 + 150 + 12
    y = 12 + 56 + 8 + 52 + 8 + 26 + 6
    return ox + x, oy + y, pw - 12 - x, (ph - 12 - 18) - y


def preset_box_centre():
    ox, oy = page_origin()
    return ox + 12 + 150 + 12 + 90 + 100, oy + 12 + 56 + 8 + 52 + 8 + 13


def curve_point(rect, t, v):
    x, y, w, h = rect
    return round(x + 10 + t * (w - 20)), round(y + 10 + (1 - v) * (h - 20))


def lane_curve(host, session, lane=0, instance=0):
    """The lane's points (t, v, curvature) as the plug-in saves them."""
    path = os.path.join(session.scratch, f"state-{instance}")
    host.save(path, instance)
    with open(path, "rb") as f:
        found = re.search(rb'lane%d="([^"]*)"' % lane, f.read())
    assert found, "no curve for lane %d in the saved state" % lane
    return [tuple(float(x) for x in point.split(b":")) for point in found.group(1).split(b",")]


def type_into_dialog(session, title, text):
    """Waits for the dialog window with this title, clicks into its name field as a person would
    (below the message line, centred) and types the text, then Return."""
    def find():
        found = subprocess.run(["xdotool", "search", "--name", title], env=session.env, capture_output=True, text=True)
        return found.stdout.split()[0] if found.returncode == 0 and found.stdout.split() else None

    window = window_harness.wait_until(find, f"the dialog {title!r}")
    geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], env=session.env,
                              capture_output=True, text=True, check=True).stdout
    values = dict(line.split("=") for line in geometry.split())
    x, y, w = int(values["X"]), int(values["Y"]), int(values["WIDTH"])
    run = lambda *args: subprocess.run(["xdotool", *map(str, args)], env=session.env, capture_output=True, timeout=60, check=True)
    run("mousemove", "--sync", x + w // 2, y + 100, "click", "1")
    run("type", "--delay", "50", text)
    run("key", "Return")


def close(a, b, tolerance=0.004):
    return len(a) == len(b) and all(abs(x - y) <= tolerance for p, q in zip(a, b) for x, y in zip(p, q))


def choose_preset(host, steps, instance=0):
    """Opens the preset box with a real click, moves the highlight from the shown item by steps
    (Down keys, or Up for a negative count; with nothing shown the first Down reaches the first
    item) and picks the item with Return."""
    host.click(*preset_box_centre(), instance=instance)
    host.key(*((["Down"] * steps if steps > 0 else ["Up"] * -steps) + ["Return"]))


def case_drag_moves_a_curve_point(session):
    host = session.start_host()
    rect = curve_editor_rect(960, 696)
    window_harness.wait_until(lambda: lane_curve(host, session)[1][:2] == (0.35, 1.0), "the default curve")

    host.drag(*curve_point(rect, 0.35, 1.0), *curve_point(rect, 0.5, 0.5))
    target = curve_point(rect, 0.5, 0.5)
    expected_t = (target[0] - rect[0] - 10) / (rect[2] - 20)
    expected_v = 1 - (target[1] - rect[1] - 10) / (rect[3] - 20)

    def moved():
        points = lane_curve(host, session)
        return len(points) == 3 and abs(points[1][0] - expected_t) < 0.002 and abs(points[1][1] - expected_v) < 0.002

    window_harness.wait_until(moved, "the dragged point in the saved state")
    # The ring 4 px left of the centre (the centre itself is the background): white while it is
    # the hovered point, light grey otherwise.
    host.wait_capture(lambda image: image.near(target[0] - 4, target[1], 0xffffff, 40)
                      or image.near(target[0] - 4, target[1], 0xc9d1d9, 40), "the point's ring at its new place")
    host.capture("edited-curve")


def case_factory_preset_by_real_input(session):
    host = session.start_host()
    crescendo = [(0.0, 0.15, -0.2), (1.0, 1.0, 0.0)]
    choose_preset(host, 2)  # from "Swell & settle": "Messa di voce", then "Crescendo"
    window_harness.wait_until(lambda: close(lane_curve(host, session), crescendo), "Crescendo's points in the state")
    host.capture("crescendo")


def case_user_preset_outlives_the_editor(session):
    host = session.start_host(instances=2)
    rect = curve_editor_rect(960, 696)
    host.drag(*curve_point(rect, 0.35, 1.0), *curve_point(rect, 0.6, 0.25))
    window_harness.wait_until(lambda: len(lane_curve(host, session)) == 3 and lane_curve(host, session)[1][0] > 0.5,
                              "the dragged point")
    mine = lane_curve(host, session)

    # "Save as preset..." is the first item after the eight factory ones and a separator; the
    # curve is custom, so nothing is highlighted at first.
    choose_preset(host, 9)
    type_into_dialog(session, "Save curve preset", "Mine")
    window_harness.wait_until(lambda: b"Mine" in settings_bytes(session), "the preset in the settings file")

    # The editor closed and opened again lists it: picking it puts its points back.
    host.close_editor()
    host.open_editor()
    choose_preset(host, -1)  # away from it first: "Flat", just above it
    window_harness.wait_until(lambda: not close(lane_curve(host, session), mine), "another curve")
    choose_preset(host, 1)  # past the separator: "Mine"
    window_harness.wait_until(lambda: close(lane_curve(host, session), mine), "the user preset applied again")

    # The second instance's page, built again after the save, lists it too.
    host.close_editor(instance=1)
    host.open_editor(instance=1)
    choose_preset(host, 8, instance=1)  # from "Swell & settle" past "Flat": "Mine"
    window_harness.wait_until(lambda: close(lane_curve(host, session, instance=1), mine),
                              "the user preset applied in the second instance")


def glide_box_centre():
    """The text box of the Glide control (on the left of its buttons) at the default size."""
    ox, oy = page_origin()
    return ox + 12 + 150 + 12 + 86 + 150 + 8 + 110 + 8 + 100 + 8 + 100 + 8 + 22, oy + 12 + 56 + 8 + 16 + 4 + 14


def glide_text(host):
    return host.params()["Lane 1 Glide"][1]


def case_quick_click_types_into_a_lane_box(session):
    host = session.start_host()
    host_window = host.windows[0]["id"]
    x, y = glide_box_centre()

    for value in ("125", "60", "340"):
        # A control takes the keyboard (the preset box, its menu closed again with Escape); then
        # the X focus goes to another window, as when the user works in the host a moment.
        host.click(*preset_box_centre())
        host.key("Escape")
        host.xdotool("windowfocus", "--sync", host_window)

        # One quick click opens the box; the plug-in's window gets the X focus back only after the
        # click has opened it, and the typed text must still reach it.
        host.click(x, y)
        host.type_text(value)
        host.key("Return")
        window_harness.wait_until(lambda: glide_text(host) == value, f"Glide to read {value}", timeout=30)


def settings_bytes(session):
    for root, _, files in os.walk(os.path.join(session.scratch, "home")):
        for name in files:
            if name.endswith(".settings"):
                with open(os.path.join(root, name), "rb") as f:
                    return f.read()
    return b""


if __name__ == "__main__":
    sys.exit(window_harness.main(globals()))
