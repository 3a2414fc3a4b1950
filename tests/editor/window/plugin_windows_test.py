"""Plug-in editor windows and the plug-in list of the "Instrument" page, in real X windows: "Edit"
opens one native window per hosted instance (the generic parameter editor, resizable, for a
plug-in without an editor of its own; a tiny editor in a 300 x 200 window), every load or unload
closes them all, and so does a host that hides the editor, but not a user who minimises the host
or leaves it; closing one leaves its plug-in playing, closing the plug-in's editor or unloading a
plug-in with its window open crashes nothing; the plug-in list applies a crash list left behind
and scans a folder of good, crashing and hanging plug-ins through the out-of-process scanner."""

import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_harness  # noqa: E402
from phrase_page_test import plugin_window  # noqa: E402
from plugin_picker_test import PAGE_W, PAGE_H  # noqa: E402
from instrument_page_test import PAGE_X, PAGE_Y, bright_pixels, centre, in_strip, strip_layout  # noqa: E402

ZAMVERB = "/usr/lib/vst3/ZamVerb.vst3"
SCREEN_W, SCREEN_H = 4440, 1700
SYNTH, TINY = "Fixture Synth", "Fixture Tiny Editor"


def fixture_bundle(session, name):
    return os.path.join(os.path.dirname(os.path.abspath(session.options.fixtures)), name)


def edit_button(parts_rect):
    """The "Edit" button right of a place's caption and its "x" (editor-local centre)."""
    x, y, w, h = parts_rect
    return x + w + 24 + 22, y + h // 2


def xdo(session, *args):
    return subprocess.run(["xdotool", *map(str, args)], env=session.env, capture_output=True, text=True,
                          timeout=60).stdout


def windows_named(session, title):
    """X ids of the mapped top-level windows titled exactly so."""
    found = xdo(session, "search", "--onlyvisible", "--name", "^" + re.escape(title) + "$").split()
    return [int(w) for w in found]


def one_window(session, title, timeout=120.0):
    try:
        return window_harness.wait_until(lambda: (lambda w: w[0] if len(w) == 1 else None)(windows_named(session, title)),
                                         f"one window titled {title!r}", timeout=timeout)
    except TimeoutError as e:
        # What there is under that title, mapped or not, for the failure's message.
        found = xdo(session, "search", "--name", "^" + re.escape(title) + "$").split()
        states = [re.sub(r"\s+", " ", subprocess.run(["xwininfo", "-id", w], env=session.env, capture_output=True,
                                                      text=True).stdout.strip()) for w in found]
        raise TimeoutError(f"{e}; windows with that title: {states or 'none'}") from None


def click_for_window(session, host, point, title):
    """Clicks a button that opens a window until that window shows. On a busy machine a click can
    land before the page has enabled the button (a load still being installed) or be lost; a
    click on a button whose window is already open only brings it to the front."""
    for _ in range(5):
        host.click(*point)
        try:
            return one_window(session, title, timeout=20.0)
        except TimeoutError:
            pass
    return one_window(session, title)


def prop(session, window, name):
    return subprocess.run(["xprop", "-id", str(window), name], env=session.env, capture_output=True, text=True,
                          timeout=60).stdout


def geometry(session, window):
    return window_harness.window_geometry(session.env, window)


def resizable(session, window):
    """Whether the window manager lets the user resize the window by its frame."""
    return "_NET_WM_ACTION_RESIZE" in prop(session, window, "_NET_WM_ALLOWED_ACTIONS")


def active_window(session):
    return int(xdo(session, "getactivewindow").strip() or 0)


def topmost_of(session, windows):
    """The window of these that the window manager stacks highest."""
    stacking = [int(w, 16) for w in re.findall(r"0x[0-9a-f]+", prop_root(session, "_NET_CLIENT_LIST_STACKING"))]
    return max(windows, key=stacking.index)


def prop_root(session, name):
    return subprocess.run(["xprop", "-root", name], env=session.env, capture_output=True, text=True, timeout=60).stdout


def close_by_title_bar(session, window):
    """A real click on the close button at the right end of the window manager's title bar."""
    x, y, w, _ = geometry(session, window)
    left, right, top, _ = map(int, re.search(r"= (\d+), (\d+), (\d+), (\d+)", prop(session, window, "_NET_FRAME_EXTENTS")).groups())
    xdo(session, "mousemove", "--sync", x + w + right - 9, y - top // 2, "click", "1")
    xdo(session, "mousemove", "--sync", 5, 1690)


def wait_all_gone(session, titles, what, timeout=120.0):
    """Waits until no window has one of these titles. A failure says where those left are (one in
    front of the editor takes the clicks meant for it) and keeps a picture of the screen."""
    try:
        window_harness.wait_until(lambda: not any(windows_named(session, t) for t in titles), what, timeout=timeout)
    except TimeoutError as e:
        left = {t: [geometry(session, w) for w in windows_named(session, t)] for t in titles}
        session_capture_root(session, "windows-left")
        raise TimeoutError(f"{e}; still open (x, y, w, h): {left}") from None


def settings_file(session):
    return os.path.join(session.env["HOME"], "TavroLune", "TavroLune.settings")


def read_settings(session):
    try:
        with open(settings_file(session), encoding="utf-8") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def rack_host(session, slots):
    """A host whose rack holds the given slots (restored into the running plug-in), on the
    Instrument page; and the state it was restored from."""
    state = session.rack_state({"slots": slots})
    host = session.start_host()
    host.load(state)
    for slot in slots:
        for place in ("instrument", "insert"):
            if place in slot:
                name = slot[place].get("name") or os.path.basename(slot[place]["file"]).split(".")[0]
                host.wait_state_contains(name.encode())
    host.tab(2)
    return host, state


def synth_and_tiny(session):
    return [
        {"index": 0, "instrument": {"file": "$FIXTURES", "name": SYNTH}, "insert": {"file": ZAMVERB}},
        {"index": 1, "instrument": {"file": fixture_bundle(session, "TvrTinyEditor.vst3")}},
    ]


PARTS = strip_layout(960 - 2)
SYNTH_EDIT = edit_button(PARTS["instrument"])
ZAM_EDIT = edit_button(PARTS["insert"])
TINY_EDIT = edit_button(in_strip(PARTS["instrument"], 1))


def case_edit_opens_one_window_per_instance(session):
    host, _ = rack_host(session, synth_and_tiny(session))
    synth_edit, zam_edit, tiny_edit = SYNTH_EDIT, ZAM_EDIT, TINY_EDIT

    # A 100 x 50 editor: a 300 x 200 window, centred on the screen, not resizable.
    tiny = click_for_window(session, host, tiny_edit, TINY)
    tx, ty, w, h = window_harness.wait_until(lambda: (lambda g: g if g[2:] == (300, 200) else None)(geometry(session, tiny)),
                                             "the tiny editor's window to be 300 x 200")
    # Centred as the framework places it; the window manager then moves the client down under its
    # title bar.
    assert abs(tx + w // 2 - SCREEN_W // 2) <= 5 and 0 <= ty + h // 2 - SCREEN_H // 2 <= 50, (tx, ty, w, h)
    assert not resizable(session, tiny), "a plug-in's own editor can be resized by its frame"

    # No editor of its own: the generic parameter editor, in a window the user may resize, 30 px
    # down and right of the last one opened.
    synth = click_for_window(session, host, synth_edit, SYNTH)
    x, y, w, h = geometry(session, synth)
    assert w >= 300 and h >= 200, (w, h)
    assert resizable(session, synth), "the generic editor's window cannot be resized"
    assert abs(x - (tx + 30)) <= 2 and abs(y - (ty + 30)) <= 2, ((tx, ty), (x, y))

    # A real plug-in's own editor.
    zam = click_for_window(session, host, zam_edit, "ZamVerb")
    assert not resizable(session, zam)
    session_capture_root(session, "three windows")

    # "Edit" again for the synth: no second window; the one there comes to the front with the focus.
    window_harness.wait_until(lambda: active_window(session) == zam, "the ZamVerb window to take the focus")
    host.click(*synth_edit)
    window_harness.wait_until(lambda: active_window(session) == synth, "the synth's window to come to the front")
    assert windows_named(session, SYNTH) == [synth]
    assert topmost_of(session, [synth, tiny, zam]) == synth


def open_all(session, host):
    for button, title in ((SYNTH_EDIT, SYNTH), (TINY_EDIT, TINY), (ZAM_EDIT, "ZamVerb")):
        click_for_window(session, host, button, title)


ALL_TITLES = (SYNTH, TINY, "ZamVerb")


def case_every_load_and_unload_closes_every_window(session):
    host, state = rack_host(session, synth_and_tiny(session))

    # A load: the same rack restored once more installs new instances in every named place.
    open_all(session, host)
    host.load(state)
    wait_all_gone(session, ALL_TITLES, "every plug-in window to close on the load")
    host.wait_state_contains(b"Tiny Editor")

    # An unload, with the plug-in's own window among those open: the strip's "x", clicked for real.
    open_all(session, host)
    host.click(*centre(PARTS["unload"]))
    wait_all_gone(session, ALL_TITLES, "every plug-in window to close on the unload")
    image = host.capture("unloaded")

    # Nothing crashed: the host answers, the other plug-ins still open their windows.
    assert host.process.poll() is None
    click_for_window(session, host, TINY_EDIT, TINY)
    host.click(*SYNTH_EDIT)  # the emptied place: its "Edit" is disabled
    click_for_window(session, host, ZAM_EDIT, "ZamVerb")
    assert windows_named(session, SYNTH) == []
    assert image.width == 960


def case_closing_a_window_keeps_its_plugin_playing(session):
    host, _ = rack_host(session, synth_and_tiny(session))
    host.midi("on 1 60 100")
    window_harness.wait_until(lambda: host.peak() > 0.01, "the synth to sound")

    synth = click_for_window(session, host, SYNTH_EDIT, SYNTH)
    close_by_title_bar(session, synth)
    wait_all_gone(session, [SYNTH], "the window to close by its close button")

    host.peak()
    window_harness.wait_until(lambda: host.peak() > 0.01, "the synth to keep sounding")
    host.wait_state_contains(SYNTH.encode())

    # A new editor for the same instance.
    assert click_for_window(session, host, SYNTH_EDIT, SYNTH) != synth


def case_closing_the_editor_with_windows_open(session):
    host, _ = rack_host(session, synth_and_tiny(session))
    host.midi("on 1 60 100")
    open_all(session, host)

    host.close_editor()
    wait_all_gone(session, ALL_TITLES, "every plug-in window to close with the editor")
    host.peak()
    window_harness.wait_until(lambda: host.peak() > 0.01, "the rack to keep sounding without its editor")

    assert host.command("quit") == "bye"
    assert host.process.wait(60) == 0


def map_state(session, window):
    out = subprocess.run(["xwininfo", "-id", str(window)], env=session.env, capture_output=True, text=True).stdout
    found = re.findall(r"Map State: (\w+)", out)
    return found[0] if found else "gone"


def parent_of(session, window):
    out = subprocess.run(["xwininfo", "-children", "-id", str(window)], env=session.env, capture_output=True,
                         text=True, check=True, timeout=60).stdout
    return int(re.search(r"Parent window id: (0x[0-9a-f]+)", out).group(1), 16)


def leave_screen(session, own, leave, what, states):
    """Takes the editor's window off the screen by leave() until its map state is one of states.
    Under load a request does not always take at once: it is made again."""
    last = []

    def gone():
        last[:] = [map_state(session, own)]
        if last[0] in states:
            return True
        leave()
        return False

    try:
        window_harness.wait_until(gone, f"the editor's window to leave the screen by {what}", interval=0.5)
    except TimeoutError as e:
        raise TimeoutError(f"{e}; its map state: {last or 'unknown'}") from None


def case_hiding_the_editor_closes_every_window(session):
    """A host that hides the editor (as Ardour does when its plug-in window is closed) and destroys
    it only later: its plug-in windows go with it from the screen, the editor lives on."""
    host, _ = rack_host(session, synth_and_tiny(session))
    own = plugin_window(session, host)
    ways = [
        # The editor's own window unmapped by the host; mapped again, the page opens windows anew.
        ("unmapping the editor's window", lambda: xdo(session, "windowunmap", own), {"IsUnMapped"},
         lambda: xdo(session, "windowmap", own)),
        # The host's top-level withdrawn; the editor's window goes unviewable, or unmapped as the
        # embedding may do too.
        ("withdrawing the host's window", lambda: host.command("editor hide"), {"IsUnviewable", "IsUnMapped"},
         lambda: host.command("editor show")),
    ]
    for what, leave, states, back in ways:
        open_all(session, host)
        leave_screen(session, own, leave, what, states)
        wait_all_gone(session, ALL_TITLES, f"every plug-in window to close on {what}", timeout=60)
        back()
        window_harness.wait_until(lambda: map_state(session, own) == "IsViewable", f"the editor back after {what}")
    assert host.peak() >= 0.0  # the host and its plug-in still answer


def case_leaving_the_host_keeps_every_window(session):
    """A user who minimises the host, turns to another workspace, or a host that shows another tab:
    the editor is out of sight but not hidden, its plug-in windows stay and show when it is back."""
    host, _ = rack_host(session, synth_and_tiny(session))
    open_all(session, host)
    opened = {t: windows_named(session, t) for t in ALL_TITLES}
    own = plugin_window(session, host)
    top = host.windows[0]["id"]
    inner = parent_of(session, own)  # the host's window that holds the editor's
    ways = [
        ("minimising the host", ("windowminimize", top), ("windowactivate", top)),
        ("another workspace", ("set_desktop", 1), ("set_desktop", 0)),
        ("the host unmapping its window around the editor", ("windowunmap", inner), ("windowmap", inner)),
    ]

    def existing():
        """Every plug-in window by title, mapped or not (on another workspace they are unmapped)."""
        return {t: [int(w) for w in xdo(session, "search", "--name", "^" + re.escape(t) + "$").split()]
                for t in ALL_TITLES}

    for what, leave, back in ways:
        leave_screen(session, own, lambda: xdo(session, *leave), what, {"IsUnviewable"})
        # The page looks every 250 ms; a dozen looks, then every window must still be there.
        time.sleep(3.0)
        assert existing() == opened, f"after {what}: {existing()}, opened {opened}"
        xdo(session, *back)
        window_harness.wait_until(lambda: map_state(session, own) == "IsViewable", f"the editor back after {what}")
        window_harness.wait_until(lambda: {t: windows_named(session, t) for t in ALL_TITLES} == opened,
                                  f"every plug-in window on the screen again after {what}")
    session_capture_root(session, "back")


def case_crash_list_blacklists_when_the_page_opens(session):
    crashing = fixture_bundle(session, "TvrCrash.vst3")
    host = session.start_host()
    session.stop_host(host)
    crash_list = os.path.join(os.path.dirname(settings_file(session)), "RecentlyCrashedPlugins.txt")
    os.makedirs(os.path.dirname(crash_list), exist_ok=True)
    with open(crash_list, "w") as f:
        f.write(crashing + "\n")

    host = session.start_host()
    window_harness.wait_until(lambda: not os.path.exists(crash_list), "the crash list to be deleted")
    window_harness.wait_until(lambda: f'<BLACKLISTED id="{crashing}"/>' in read_settings(session),
                              "the crashed plug-in to be blacklisted in the settings file")
    assert host.process.poll() is None


def assert_centred_on_page(session, host, window):
    """The window's centre on the screen is that of the "Instrument" page, within a pixel or two."""
    x, y, w, h = geometry(session, window)
    editor = host.windows[0]
    page_x, page_y = editor["x"] + PAGE_X + PAGE_W // 2, editor["y"] + PAGE_Y + PAGE_H // 2
    assert abs(x + w // 2 - page_x) <= 2 and abs(y + h // 2 - page_y) <= 2, \
        f"window at {x}, {y} ({w} x {h}) is not centred on the page's centre {page_x}, {page_y}"


def case_scan_lists_the_good_and_survives_the_bad(session):
    scan = os.path.join(session.scratch, "scan")
    os.makedirs(scan)
    bundles = [ZAMVERB] + [fixture_bundle(session, b) for b in ("TvrFixtures.vst3", "TvrTinyEditor.vst3",
                                                               "TvrCrash.vst3", "TvrHang.vst3")]
    for bundle in bundles:
        os.symlink(bundle, os.path.join(scan, os.path.basename(bundle)))

    # The folder the scan dialog offers: the last one scanned, from the settings file.
    os.makedirs(os.path.dirname(settings_file(session)), exist_ok=True)
    with open(settings_file(session), "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n'
                f'  <VALUE name="lastPluginScanPath_VST3" val="{scan}"/>\n</PROPERTIES>\n')

    host = session.start_host()
    host.tab(2)
    host.click(*MANAGE)
    host.wait_capture(lambda im: not im.near(*LIST_TABLE, 0x14171c, 8), "the plug-in list's table")
    host.capture("list")

    # "Options...", then its last item: the scan. On a busy machine a click on the menu can be
    # lost: then the menu is closed with Escape and the way taken again.
    def choose_scan():
        before = set(xdo(session, "search", "--onlyvisible", "--name", "").split())
        host.click(*OPTIONS)
        menu = window_harness.wait_until(lambda: (set(xdo(session, "search", "--onlyvisible", "--name", "").split()) - before),
                                         "the options menu", timeout=20.0)
        menu = int(next(iter(menu)))
        x, y, w, h = geometry(session, menu)
        # The menu lights the item under the pointer on a timer of its own; a click counts once it
        # is lit (its background unlike that of the first item, "Clear list").
        xdo(session, "mousemove", "--sync", x + 60, y + h - 10)

        def lit():
            image = capture_window(session, menu)
            return image.pixel(8, h - 10) != image.pixel(8, 12)

        window_harness.wait_until(lit, "the scan item to light up", timeout=20.0)
        # A press held a moment: the menu also follows the button by polling it, and a click
        # quicker than a poll can pass unseen on a busy machine.
        xdo(session, "mousedown", "1")
        time.sleep(0.3)
        xdo(session, "mouseup", "1")
        return one_window(session, "Select folders to scan...", timeout=20.0)

    for attempt in range(5):
        try:
            chooser = choose_scan()
            break
        except TimeoutError:
            session_capture_root(session, f"scan-attempt-{attempt + 1}-failed")
            if attempt == 4:
                raise
            xdo(session, "key", "Escape")
            xdo(session, "mousemove", "--sync", 5, 1690)
    session_capture_root(session, "chooser")
    x, y, w, h = geometry(session, chooser)
    assert_centred_on_page(session, host, chooser)
    xdo(session, "mousemove", "--sync", x + w // 2 - 52, y + h - 41, "click", "1")
    xdo(session, "mousemove", "--sync", 5, 1690)

    # While the hanging plug-in holds its scanner child (up to its time limit) the progress shows.
    progress = one_window(session, "Scanning for plug-ins...")
    session_capture_root(session, "progress")
    assert_centred_on_page(session, host, progress)
    wait_all_gone(session, ["Scanning for plug-ins..."], "the scan to end", timeout=300)
    session_capture_root(session, "scanned")
    assert host.process.poll() is None, "the host went down with a plug-in"
    assert progress

    def listed():
        text = read_settings(session)
        return "pluginList" in text and all(name in text for name in ("ZamVerb", SYNTH, TINY, "Fixture Gain"))

    window_harness.wait_until(listed, "the scanned plug-ins in the settings file's plug-in list")

    # The table shows them: the nine classes of the fixture module, the tiny editor and ZamVerb.
    def rows_shown(image):
        return sum(1 for row in range(16)
                   if bright_pixels(image, (PAGE_X + 12 + 6, LIST_FIRST_ROW + 20 * row + 4, 160, 12)) > 10)

    host.wait_capture(lambda im: rows_shown(im) == 11, "eleven plug-ins in the list")
    text = read_settings(session)
    assert "Fixture Crash" not in text
    assert "TvrHang" not in text.split('name="pluginList"')[1]


# The "Instrument" page at the default size: "Manage plugins..." in its bottom row, and in the
# plug-in list view the list's own "Options..." button under its table.
MANAGE = (PAGE_X + 12 + 934 - 75, PAGE_Y + 12 + 584 - 18 - 17)
OPTIONS = (PAGE_X + 12 + 2 + 25, PAGE_Y + 44 + 512 - 2 - 12)
LIST_TABLE = (PAGE_X + 12 + 467, PAGE_Y + 44 + 200)
LIST_FIRST_ROW = PAGE_Y + 44 + 2 + 22   # under the table's 22 px header; rows are 20 px


def capture_window(session, window):
    path = os.path.join(session.scratch, "window.png")
    subprocess.run(["import", "-window", str(window), path], env=session.env, check=True, capture_output=True, timeout=60)
    return window_harness.Image(path)


def session_capture_root(session, name):
    subprocess.run(["import", "-window", "root", session.capture_path(name.replace(" ", "-"))], env=session.env,
                   capture_output=True, timeout=60)


if __name__ == "__main__":
    sys.exit(window_harness.main(globals()))
