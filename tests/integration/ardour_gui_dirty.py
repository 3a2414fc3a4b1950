#!/usr/bin/env python3
"""TavroLune in Ardour 7's own GUI: do changes made in its editor mark the session unsaved?

Under a private Xvfb (the first free display from :140 up) with openbox and a temporary HOME, a
session with one MIDI track holding TavroLune is made headlessly with ardour7-lua and opened in
Ardour's GUI on the Dummy backend. The plug-in's editor is opened from the Mixer strip and driven
with real input (xdotool):

  a. on the Notes page a point of lane 1's curve is dragged; the title must gain "*"; Ctrl+S, and
     the saved session holds the moved point;
  b. the factory preset "Crescendo" is picked from the preset box; "*" again; Ctrl+S, and the
     saved session holds its curve;
  c. on the Instrument page ZamComp is loaded into slot 1's insert with the picker; "*" again;
  d. Ctrl+Q must ask to save; "Save and quit", and the saved session holds ZamComp in slot 1;
  e. the saved session opened again stays clean once its rack is back, and Ctrl+Q quits at once.

Ardour shows "*NAME" in its title while the session has unsaved changes, and asks on quit only
then, so a change that the plug-in did not report to the host (VST3 setDirty) leaves the title
clean and is lost on quit. The plug-in list is seeded with ZamComp alone (tvr_rack_state
--known-plugins), so the picker's first row is ZamComp.

Every step is tried even when an earlier one failed, and the result of each is printed with the
window title seen; a picture of the whole screen is taken before and after each step (PNG, in
--captures, default build/ardour-gui-dirty/ of the source tree). Positions inside Ardour's windows
are those of Ardour 1:7.3.0 on a 1920 x 1200 screen with its default settings.

A script run by hand, not a registered test: a step can lose its click on a machine busy with the
whole suite.

Exit codes: 0 every step passed, 1 a step failed, 77 skipped (Ardour 7.3, Xvfb, openbox, xdotool,
ImageMagick or ZamComp not installed).
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback

sys.dont_write_bytecode = True  # the helpers imported below live in the source tree

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "editor", "window"))
sys.path.insert(0, HERE)
import ardour_e2e  # noqa: E402
from instrument_page_test import centre, strip_layout  # noqa: E402
from notes_page_test import close, curve_editor_rect, curve_point, preset_box_centre  # noqa: E402
from plugin_picker_test import PAGE_W, row_name  # noqa: E402

ARDOUR = "/usr/bin/ardour"
ARDOUR_VERSION = "1:7.3."
ARDOUR_LUA = "/usr/bin/ardour7-lua"
ARDOUR_SCANNER = "/usr/lib/ardour7/ardour-vst3-scanner"
ZAMCOMP = "/usr/lib/vst3/ZamComp.vst3"
SESSION = "notice"
SCREEN = (1920, 1200)
EDITOR = (960, 696)
WAIT_S = 30

# Editor-local positions at the default size: the Notes and Instrument tabs, the factory preset
# list that opens below the preset box (one item every 22 px), and the picker's "Load selected".
NOTES_TAB = (90, 69)
INSTRUMENT_TAB = (163, 69)
PRESET_ITEM_X, PRESET_FIRST_Y, PRESET_PITCH = 320, 260, 22
CRESCENDO_INDEX = 2
CRESCENDO = [(0.0, 0.15, -0.2), (1.0, 1.0, 0.0)]
LOAD_SELECTED = (87, 666)
DEFAULT_PEAK = (0.35, 1.0)
DRAG_TO = (0.5, 0.5)

# Ardour's main window, relative to its client area: the "Mix" button near the right end of the
# toolbar, and the first plug-in in the only track's strip once the Mixer shows.
MIX_BUTTON_FROM_RIGHT = (23, 52)
STRIP_PLUGIN = (330, 167)
# "Save and quit" in the "Unsaved Session" box, relative to its client area.
SAVE_AND_QUIT = (256, 106)

SESSION_LUA = """local dir, name = arg[1], arg[2]
if not create_session (dir, name, 48000) then error ("cannot create the session", 0) end
local tracks = Session:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
	ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2), true, ARDOUR.PluginInfo (), nil, nil, 1, "Tavro",
	ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
if tracks:size () ~= 1 then error ("cannot create the MIDI track", 0) end
local proc = ARDOUR.LuaAPI.new_plugin (Session, "TavroLune", ARDOUR.PluginType.VST3, "")
if proc:isnil () then error ("Ardour does not know TavroLune", 0) end
tracks:front ():add_processor_by_index (proc, 0, nil, true)
Session:save_state ("", false, false, false, false, false)
close_session ()
"""

# The Dummy backend, offered and started without the audio set-up dialog; no port resampler.
ARDOUR_CONFIG = """<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
    <Option name="port-resampler-quality" value="0"/>
  </Config>
  <Extra>
    <AudioMIDISetup>
      <EngineStates>
        <State backend="None (Dummy)" driver="Normal Speed" device="Silence" input-device="" output-device=""
               sample-rate="48000" buffer-size="1024" n-periods="0" input-latency="0" output-latency="0"
               lm-input="" lm-output="" active="1" use-buffered-io="0" midi-option="1 in, 1 out, Silence" lru="1">
          <MIDIDevices/>
        </State>
      </EngineStates>
    </AudioMIDISetup>
  </Extra>
</Ardour>
"""


class Failure(Exception):
    pass


def wait_until(condition, what, timeout=WAIT_S, interval=0.2):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("timed out after %d s waiting for %s" % (timeout, what))
        time.sleep(interval)


def stop(process, grace=10.0):
    if process is None or process.poll() is not None:
        return
    try:
        os.killpg(process.pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    try:
        process.wait(grace)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()


class Display:
    """Xvfb on the first free display from :140 up, with openbox."""

    def __init__(self, log):
        self.xvfb = self.openbox = None
        for number in range(140, 200):
            if os.path.exists("/tmp/.X%d-lock" % number) or os.path.exists("/tmp/.X11-unix/X%d" % number):
                continue
            self.xvfb = subprocess.Popen(["Xvfb", ":%d" % number, "-screen", "0", "%dx%dx24" % SCREEN, "-nolisten", "tcp", "-noreset"],
                                         stdout=log, stderr=log, start_new_session=True)
            # The display is ours once its lock file names our server and its socket is there.
            def ours():
                try:
                    with open("/tmp/.X%d-lock" % number) as f:
                        owner = int(f.read().strip() or 0)
                except (OSError, ValueError):
                    return False
                return owner == self.xvfb.pid and os.path.exists("/tmp/.X11-unix/X%d" % number)

            deadline = time.monotonic() + 10
            while self.xvfb.poll() is None and not ours() and time.monotonic() < deadline:
                time.sleep(0.1)
            if self.xvfb.poll() is None and ours():
                self.name = ":%d" % number
                break
            stop(self.xvfb)  # taken by another server meanwhile
        else:
            raise Failure("no free X display from :140 to :199")
        self.env = dict(os.environ, DISPLAY=self.name)
        self.env.pop("XAUTHORITY", None)
        # The socket can be there a moment before the server listens on it (seen with every core
        # busy), and a client that comes then is refused: wait until one is served.
        wait_until(lambda: self.xvfb.poll() is None and subprocess.run(
            ["xprop", "-root"], env=self.env, capture_output=True).returncode == 0, "Xvfb on %s to serve" % self.name)
        self.openbox = subprocess.Popen(["openbox", "--sm-disable"], env=self.env, stdout=log, stderr=log,
                                        start_new_session=True)

        def managed():
            if self.openbox.poll() is not None:
                raise Failure("openbox ended with code %d on %s" % (self.openbox.returncode, self.name))
            return "window id" in self.run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK", check=False)

        wait_until(managed, "openbox to manage " + self.name)

    def run(self, *args, check=True):
        done = subprocess.run([str(a) for a in args], env=self.env, capture_output=True, text=True, timeout=60)
        if check and done.returncode != 0:
            raise Failure("%s failed: %s" % (" ".join(map(str, args)), done.stderr.strip()))
        return done.stdout

    def close(self):
        stop(self.openbox)
        stop(self.xvfb)

    # Input, as a person gives it: the pointer moves there, rests, then the button goes.
    def click(self, x, y, repeat=1):
        self.run("xdotool", "mousemove", "--sync", x, y)
        time.sleep(0.3)
        self.run("xdotool", "click", "--repeat", repeat, "--delay", 80, 1)
        time.sleep(0.2)
        self.park()

    def drag(self, x0, y0, x1, y1, steps=12):
        self.run("xdotool", "mousemove", "--sync", x0, y0)
        time.sleep(0.3)
        self.run("xdotool", "mousedown", 1)
        for i in range(1, steps + 1):
            self.run("xdotool", "mousemove", "--sync", x0 + (x1 - x0) * i // steps, y0 + (y1 - y0) * i // steps)
            time.sleep(0.03)
        self.run("xdotool", "mouseup", 1)
        self.park()

    def park(self):
        self.run("xdotool", "mousemove", "--sync", 5, SCREEN[1] - 5)

    def keys_to(self, window, *keys):
        self.run("xdotool", "windowactivate", "--sync", window)
        time.sleep(0.3)
        self.run("xdotool", "key", "--delay", 50, *keys)

    def find_window(self, name):
        """The first visible window whose name matches the pattern, or None."""
        found = self.run("xdotool", "search", "--onlyvisible", "--name", name, check=False).split()
        return found[0] if found else None

    def title(self, window):
        return self.run("xdotool", "getwindowname", window, check=False).strip()

    def geometry(self, window):
        values = dict(line.split("=") for line in self.run("xdotool", "getwindowgeometry", "--shell", window).split())
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def capture(self, path):
        self.run("import", "-window", "root", path)
        return path

    def embedded_view(self, window):
        """Screen origin of the deepest child of the window of the editor's size."""
        tree = self.run("xwininfo", "-tree", "-id", window)
        found = re.findall(r"\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)", tree)
        views = [(int(x), int(y)) for w, h, x, y in found if (int(w), int(h)) == EDITOR]
        return views[-1] if views else None


class GuiRun:
    """A run by hand in Ardour's GUI: a temporary HOME, the captures and log.txt in --captures, the
    private display, Ardour's process and the steps' results."""

    def __init__(self, args, prefix, session):
        self.args = args
        self.home = tempfile.mkdtemp(prefix=prefix)
        self.captures = args.captures
        os.makedirs(self.captures, exist_ok=True)
        self.log = open(os.path.join(self.captures, "log.txt"), "w")
        self.results = []
        self.display = None
        self.ardour = None
        self.session = session
        self.session_file = os.path.join(self.home, "sessions", session, session + ".ardour")
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        self.env["HOME"] = self.home

    def note(self, text):
        print(text)
        self.log.write(text + "\n")
        self.log.flush()

    def prepare_ardour(self, bundles, session_lua):
        """Installs the bundles (TavroLune first) in the HOME's .vst3, gives Ardour its settings,
        lets Ardour's scanner take in TavroLune and makes the session with SESSION_LUA's script.
        Returns the installed bundles and the environment for programs that need no display."""
        vst3 = os.path.join(self.home, ".vst3")
        os.makedirs(vst3)
        installed = [ardour_e2e.install_bundle(bundle, vst3) for bundle in bundles]
        config = os.path.join(self.home, ".config", "ardour7")
        os.makedirs(config)
        with open(os.path.join(config, "config"), "w") as f:
            f.write(ARDOUR_CONFIG)
        open(os.path.join(config, ".a7"), "w").close()  # no first-run wizard
        no_x = dict(self.env, DISPLAY=":no-display")
        subprocess.run([ARDOUR_SCANNER, "-f", "-q", installed[0]], env=dict(no_x, LD_LIBRARY_PATH="/usr/lib/ardour7"),
                       stdout=self.log, stderr=self.log, check=True, timeout=120)
        script = os.path.join(self.home, "session.lua")
        with open(script, "w") as f:
            f.write(session_lua)
        subprocess.run([ARDOUR_LUA, script, os.path.dirname(self.session_file), self.session], env=no_x,
                       stdout=self.log, stderr=self.log, check=True, timeout=120)
        return installed, no_x

    def launch_ardour(self):
        """Opens the session in Ardour's GUI on the display; returns once its window shows."""
        self.ardour = subprocess.Popen([ARDOUR, self.session_file], env=dict(self.env, DISPLAY=self.display.name),
                                       stdout=self.log, stderr=self.log, stdin=subprocess.DEVNULL, start_new_session=True)
        self.main = wait_until(lambda: self.display.find_window("^%s - Ardour$" % self.session), "Ardour's session window",
                               timeout=120)

    def close(self):
        stop(self.ardour)
        if self.display:
            self.display.close()
        if self.args.keep:
            self.note("kept %s" % self.home)
        else:
            shutil.rmtree(self.home, ignore_errors=True)
        self.log.close()


def run_by_hand(run_class, args, needed, name_width):
    """Runs the steps once the programs and files NEEDED are there and Ardour is the version whose
    window positions the script knows; prints each step's result. Returns the exit code."""
    missing = [path for path in needed if not os.path.exists(path)]
    if missing:
        print("SKIPPED: not installed: " + ", ".join(missing))
        return 77
    version = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", "ardour"], capture_output=True, text=True).stdout
    if not version.startswith(ARDOUR_VERSION):
        print("SKIPPED: Ardour %r installed, the positions here are those of %s" % (version, ARDOUR_VERSION))
        return 77

    run = run_class(args)
    started = time.monotonic()
    try:
        run.run()
    except (Failure, subprocess.SubprocessError) as e:
        run.note("FAILED before the steps ended: %s" % e)
        traceback.print_exc()
        run.results.append(("set-up", False, str(e)))
    finally:
        run.close()
    print("\n".join("%-*s %s  %s" % (name_width, name, "passed" if ok else "FAILED", detail)
                    for name, ok, detail in run.results))
    print("%.1f s" % (time.monotonic() - started))
    return 0 if run.results and all(ok for _, ok, _ in run.results) else 1


class Run(GuiRun):
    def __init__(self, args):
        super().__init__(args, "tvr-ardour-gui-", SESSION)

    def shot(self, name):
        path = self.display.capture(os.path.join(self.captures, name + ".png"))
        self.note("  capture %s  title %r" % (path, self.display.title(self.main)))

    # --- set-up -----------------------------------------------------------------------------------

    def prepare_home(self):
        _, no_x = self.prepare_ardour([self.args.plugin], SESSION_LUA)
        subprocess.run([self.args.rack_tool, "--known-plugins", ZAMCOMP], env=no_x, stdout=self.log,
                       stderr=self.log, check=True, timeout=120)

    def start_ardour(self):
        self.launch_ardour()
        # The session is loaded and clean; let it settle (the engine starts, the plug-in is set up).
        time.sleep(3)

    def open_editor(self, restored=False):
        """Opens the editor from the Mixer strip with a double-click. A session saved with the
        editor open shows it again by itself (RESTORED): the window is centred where the pointer
        was, so a double-click there would land in it (and add a curve point)."""
        find = lambda: self.display.find_window("TavroLune.*VST3")
        self.editor = None
        if restored:
            try:
                self.editor = wait_until(find, "Ardour to show the editor again", timeout=10)
            except Failure:
                self.note("  the editor did not come back by itself; opening it")
        if self.editor is None:
            x, y, w, _ = self.display.geometry(self.main)
            self.display.click(x + w - MIX_BUTTON_FROM_RIGHT[0], y + MIX_BUTTON_FROM_RIGHT[1])
            time.sleep(1.5)
            self.display.click(x + STRIP_PLUGIN[0], y + STRIP_PLUGIN[1], repeat=2)
            self.editor = wait_until(find, "TavroLune's editor window")
        self.view = wait_until(lambda: self.display.embedded_view(self.editor), "the editor's view in its window")
        time.sleep(1.5)

    def at(self, local):
        return self.view[0] + local[0], self.view[1] + local[1]

    # --- checks -----------------------------------------------------------------------------------

    def dirty(self):
        return self.display.title(self.main).startswith("*")

    def expect_dirty(self, what):
        try:
            wait_until(self.dirty, "the title to gain '*' after " + what, timeout=10)
            self.changed_title = self.display.title(self.main)
        except Failure:
            raise Failure("the title stayed %r after %s: Ardour was not told" % (self.display.title(self.main), what))

    def save(self):
        self.display.keys_to(self.main, "ctrl+s")
        wait_until(lambda: not self.dirty(), "the title to lose '*' after Ctrl+S")

    def saved_state(self):
        _, chunk = ardour_e2e.read_session(self.session_file)
        return ardour_e2e.processor_xml(ardour_e2e.processor_block(chunk))

    def saved_rack(self):
        """slot -> [(place, plug-in name)] in the saved session (empty slots left out)"""
        return {slot: [p[:2] for p in places] for slot, places in ardour_e2e.rack_of(self.saved_state()).items()}

    def saved_curve(self):
        text = self.saved_state().find("CURVES").get("lane0")
        return [tuple(float(v) for v in point.split(":")) for point in text.split(",")]

    def step(self, name, action):
        self.note("step %s" % name)
        self.shot("%s-before" % name)
        try:
            self.changed_title = None
            action()
            self.results.append((name, True, "title %r after the change, %r at the end"
                                 % (self.changed_title, self.display.title(self.main))))
            self.note("  passed")
        except Failure as e:
            self.results.append((name, False, str(e)))
            self.note("  FAILED: %s" % e)
        finally:
            self.shot("%s-after" % name)

    # --- the steps --------------------------------------------------------------------------------

    def curve_drag(self):
        self.display.click(*self.at(NOTES_TAB))
        rect = curve_editor_rect(*EDITOR)
        start, end = curve_point(rect, *DEFAULT_PEAK), curve_point(rect, *DRAG_TO)
        self.display.drag(*self.at(start), *self.at(end))
        self.expect_dirty("a curve drag")
        self.shot("a-curve-drag-changed")
        self.save()
        points = self.saved_curve()
        if len(points) != 3 or abs(points[1][0] - DRAG_TO[0]) > 0.01 or abs(points[1][1] - DRAG_TO[1]) > 0.01:
            raise Failure("the saved session holds lane 1's curve %s, not the dragged point" % points)

    def preset(self):
        self.display.click(*self.at(preset_box_centre()))
        time.sleep(0.7)
        self.display.click(*self.at((PRESET_ITEM_X, PRESET_FIRST_Y + PRESET_PITCH * CRESCENDO_INDEX)))
        self.expect_dirty("a preset")
        self.shot("b-preset-changed")
        self.save()
        points = self.saved_curve()
        if not close(points, CRESCENDO):
            raise Failure("the saved session holds lane 1's curve %s, not Crescendo's" % points)

    def insert_load(self):
        self.display.click(*self.at(INSTRUMENT_TAB))
        time.sleep(0.7)
        self.display.click(*self.at(centre(strip_layout(PAGE_W)["insert"])))
        time.sleep(1.0)
        self.display.click(*self.at(centre(row_name(0))))
        time.sleep(0.3)
        self.display.click(*self.at(LOAD_SELECTED))
        self.expect_dirty("ZamComp loaded as slot 1's insert")

    def quit(self):
        self.display.keys_to(self.main, "ctrl+q")
        try:
            box = wait_until(lambda: self.display.find_window("^Unsaved Session$"), "Ardour to ask to save", timeout=10)
        except Failure:
            self.ardour.wait(60)
            raise Failure("Ctrl+Q quit without asking to save; the saved session's rack is %s" % self.saved_rack())
        self.display.run("xdotool", "windowmove", "--sync", box, 700, 500)
        time.sleep(0.5)
        self.shot("quit-asks")
        x, y, _, _ = self.display.geometry(box)
        self.display.click(x + SAVE_AND_QUIT[0], y + SAVE_AND_QUIT[1])
        try:
            self.ardour.wait(60)
        except subprocess.TimeoutExpired:
            raise Failure("Ardour did not end after 'Save and quit'")
        rack = self.saved_rack()
        if rack.get(0) != [("INSERT", "ZamComp")]:
            raise Failure("the saved session's rack is %s, not ZamComp in slot 1's insert" % rack)

    def reopen(self):
        """The saved session opened again: bringing back its state is no change, so the session
        stays clean and Ctrl+Q quits at once."""
        self.start_ardour()
        self.open_editor(restored=True)
        self.display.click(*self.at(INSTRUMENT_TAB))
        time.sleep(5)  # the rack brings back ZamComp meanwhile
        self.shot("e-reopen-rack")
        if self.dirty():
            raise Failure("opening the saved session marked it unsaved: %r" % self.display.title(self.main))
        self.display.keys_to(self.main, "ctrl+q")
        try:
            self.ardour.wait(30)
        except subprocess.TimeoutExpired:
            asks = self.display.find_window("^Unsaved Session$")
            raise Failure("Ctrl+Q did not quit a session that was only opened" + (": it asks to save" if asks else ""))

    def run(self):
        self.prepare_home()
        self.display = Display(self.log)
        self.note("display %s, HOME %s, captures %s" % (self.display.name, self.home, self.captures))
        self.start_ardour()
        self.shot("0-session-opened")
        self.open_editor()
        self.shot("0-editor-opened")
        if self.dirty():
            raise Failure("the session is unsaved before any change: %r" % self.display.title(self.main))
        self.step("a-curve-drag", self.curve_drag)
        self.step("b-preset", self.preset)
        self.step("c-insert-load", self.insert_load)
        for name, action, passed in (("d-quit", self.quit, "asked to save; the saved session holds ZamComp"),
                                     ("e-reopen", self.reopen, "clean after the rack came back; quit without asking")):
            self.note("step " + name)
            try:
                action()
                self.results.append((name, True, passed))
                self.note("  passed")
            except Failure as e:
                self.results.append((name, False, str(e)))
                self.note("  FAILED: %s" % e)
                break


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    build = os.path.join(ROOT, "build", "tests")
    parser.add_argument("--plugin", default=os.path.join(build, "processor", "TavroLune_artefacts", "Release", "VST3",
                                                         "TavroLune.vst3"))
    parser.add_argument("--rack-tool", default=os.path.join(build, "tests", "integration", "tvr_rack_state"))
    parser.add_argument("--captures", default=os.path.join(ROOT, "build", "ardour-gui-dirty"))
    parser.add_argument("--keep", action="store_true", help="keep the temporary HOME")
    args = parser.parse_args()

    needed = [ARDOUR, ARDOUR_LUA, ARDOUR_SCANNER, ZAMCOMP] + [shutil.which(t) or t for t in
                                                              ("Xvfb", "openbox", "xdotool", "import", "xwininfo", "xprop")]
    return run_by_hand(Run, args, needed, 14)

if __name__ == "__main__":
    sys.exit(main())
