#!/usr/bin/env python3
"""Two TavroLune instances in Ardour 7's own GUI: closing their editors and deleting one track.

Under a private Xvfb (the first free display from :140 up) with openbox and a temporary HOME, a
session with two MIDI tracks, each holding TavroLune with a rack (the fixture synth with ZamVerb as
its insert in slot 1, the fixture synth again in slot 2), is made headlessly with ardour7-lua and
opened in Ardour's GUI on the Dummy backend. With real input (xdotool):

  a. ten times, alternating the two tracks, the editor is opened from its Mixer strip with a
     double-click and closed with its window's title-bar close button; Ardour must live on after
     every close (an X error of any connection of its process, the plug-in's included, ends it:
     "BadWindow ... request_code 15");
  b. with both editors open, the second track is removed (strip name, Remove, "Yes, remove it");
     the first editor must then still take a click and paint: its Instrument tab, clicked, shows as
     chosen (a frozen editor keeps showing the Notes page, and ghosts of the windows that were over
     it).

Every step is tried even when an earlier one failed (a dead Ardour is started again), and the
result of each is printed; a picture of the whole screen is taken after each close and around the
removal (PNG, in --captures, default build/ardour-gui-two-instances/ of the source tree). Positions
inside Ardour's windows are those of Ardour 1:7.3.0 on a 1920 x 1200 screen with its default
settings.

A script run by hand, not a registered test: a click can be lost on a machine busy with the whole
suite.

Exit codes: 0 every step passed, 1 a step failed, 77 skipped (Ardour 7.3, Xvfb, openbox, xdotool,
ImageMagick, ZamVerb or the fixture bundle not there).
"""

import argparse
import base64
import json
import os
import re
import shutil
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

sys.dont_write_bytecode = True  # the helpers imported below live in the source tree

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "editor", "window"))
sys.path.insert(0, HERE)
import ardour_e2e  # noqa: E402
from ardour_gui_dirty import (ARDOUR, ARDOUR_LUA, ARDOUR_SCANNER, MIX_BUTTON_FROM_RIGHT, STRIP_PLUGIN,  # noqa: E402
                              Display, Failure, GuiRun, run_by_hand, stop, wait_until)
from window_harness import Image, window_geometry  # noqa: E402

SESSION = "two"
CYCLES = 10
# A Mixer strip is this much wider than the last; its name button is above its first plug-in.
STRIP_PITCH = 111
STRIP_NAME_ABOVE_PLUGIN = 47
# The strip name's menu opens below the click; "Remove" is its last item.
REMOVE_BELOW_NAME = (-4, 310)
# "Yes, remove it." in the "Remove track" question, relative to its client area.
YES_REMOVE = (436, 75)
# The title-bar close button of openbox's frame, relative to a window's client area's top right.
CLOSE_BUTTON = (-9, -10)
# Where the windows are moved so that none covers a strip: for the closes the main window right
# and the editor left; for the removal the main window at the top left, the editors beside it.
MAIN_AT_CLOSES = (900, 100)
EDITOR_AT_CLOSES = [(0, 30), (0, 330)]
MAIN_AT_REMOVAL = (0, 0)
EDITOR_AT_REMOVAL = [(700, 0), (958, 440)]

# In TavroLune's editor at its default size: the centre of the Instrument tab; a chosen tab is
# filled flat in the page colour next to its top edge.
INSTRUMENT_TAB = (163, 69)
CHOSEN_MARK = (163, 58)
PAGE = 0x14171c

SESSION_LUA = """local dir, name = arg[1], arg[2]
if not create_session (dir, name, 48000) then error ("cannot create the session", 0) end
for i = 1, 2 do
	local tracks = Session:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
		ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2), true, ARDOUR.PluginInfo (), nil, nil, 1, "Tavro" .. i,
		ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
	if tracks:size () ~= 1 then error ("cannot create MIDI track " .. i, 0) end
	local proc = ARDOUR.LuaAPI.new_plugin (Session, "TavroLune", ARDOUR.PluginType.VST3, "")
	if proc:isnil () then error ("Ardour does not know TavroLune", 0) end
	tracks:front ():add_processor_by_index (proc, 0, nil, true)
end
Session:save_state ("", false, false, false, false, false)
close_session ()
"""


def rack(fixtures):
    return {"slots": [
        {"index": 0, "instrument": {"file": fixtures, "name": "Fixture Synth"}, "insert": {"file": ardour_e2e.ZAMVERB}},
        {"index": 1, "instrument": {"file": fixtures, "name": "Fixture Synth"}},
    ]}


class Run(GuiRun):
    def __init__(self, args):
        super().__init__(args, "tvr-ardour-two-", SESSION)

    def shot(self, name):
        path = self.display.capture(os.path.join(self.captures, name + ".png"))
        self.note("  capture %s" % path)

    # --- set-up -----------------------------------------------------------------------------------

    def prepare_home(self):
        (_, fixtures), no_x = self.prepare_ardour([self.args.plugin, self.args.fixtures], SESSION_LUA)
        layout = os.path.join(self.home, "rack.json")
        with open(layout, "w") as f:
            json.dump(rack(fixtures), f)
        self.give_racks(layout, no_x)

    def give_racks(self, layout, env):
        """Every TavroLune in the saved session gets the rack (its processor block replaced through
        the rack state tool, the wrapper's data and the controller's chunk kept)."""
        tree = ET.parse(self.session_file)
        chunks = [p.find("vst3/chunk") for p in tree.getroot().iter("Processor")
                  if p.get("type") == "vst3" and p.get("name") == "TavroLune"]
        if len(chunks) != 2 or any(c is None for c in chunks):
            raise Failure("the session holds %d saved TavroLune states, not 2" % len(chunks))
        before, after = os.path.join(self.home, "before.bin"), os.path.join(self.home, "after.bin")
        for chunk in chunks:
            class_id, parts = ardour_e2e.split_preset(base64.b64decode(chunk.text))
            block, private = ardour_e2e.split_component_state(dict(parts)[b"Comp"])
            with open(before, "wb") as f:
                f.write(block)
            subprocess.run([self.args.rack_tool, before, layout, after], env=env, stdout=self.log, stderr=self.log,
                           check=True, timeout=120)
            with open(after, "rb") as f:
                block = f.read()
            parts = [(cid, block + private if cid == b"Comp" else content) for cid, content in parts]
            chunk.text = base64.b64encode(ardour_e2e.join_preset(class_id, parts)).decode("ascii")
        tree.write(self.session_file, encoding="UTF-8", xml_declaration=True)

    def start_ardour(self):
        self.launch_ardour()
        time.sleep(5)  # the engine starts, both racks load their plug-ins
        x, y, w, _ = self.display.geometry(self.main)
        self.display.click(x + w - MIX_BUTTON_FROM_RIGHT[0], y + MIX_BUTTON_FROM_RIGHT[1])
        time.sleep(1.5)

    def alive(self):
        return self.ardour is not None and self.ardour.poll() is None

    def ensure_ardour(self):
        """A step after one that ended Ardour starts it again (the session as last saved)."""
        if not self.alive():
            stop(self.ardour)
            self.start_ardour()

    def expect_alive(self, what):
        if not self.alive():
            said = self.ardour_said()
            raise Failure("Ardour ended (code %s) %s%s" % (self.ardour.returncode, what, ": " + said if said else ""))

    def ardour_said(self):
        """Ardour's report of an X error, if it left one in the log."""
        with open(os.path.join(self.captures, "log.txt"), errors="replace") as f:
            found = re.findall(r"The error was '([^']*)'.*?\n.*?\(Details: ([^)]*)\)", f.read())
        return "%s (%s)" % found[-1] if found else ""

    # --- windows ----------------------------------------------------------------------------------

    def move_main(self, at):
        self.display.run("xdotool", "windowmove", "--sync", self.main, *at)
        time.sleep(1.0)

    def editor_window(self, track):
        found = self.display.run("xdotool", "search", "--onlyvisible", "--name", "^Tavro%d: TavroLune" % (track + 1),
                                 check=False).split()
        return found[0] if found else None

    def open_editor(self, track, at):
        """Opens the track's editor from its Mixer strip with a double-click (Ardour shows the
        window where the pointer is) and moves it out of the strips' way."""
        x, y, _, _ = self.display.geometry(self.main)
        self.display.click(x + STRIP_PLUGIN[0] + STRIP_PITCH * track, y + STRIP_PLUGIN[1], repeat=2)
        window = wait_until(lambda: self.editor_window(track), "track %d's editor window" % (track + 1))
        time.sleep(1.5)
        self.display.run("xdotool", "windowmove", "--sync", window, *at)
        time.sleep(1.0)
        return window

    def client(self, window):
        return window_geometry(self.display.env, window)

    def close_editor(self, window):
        x, y, w, _ = self.client(window)
        self.display.click(x + w + CLOSE_BUTTON[0], y + CLOSE_BUTTON[1])
        wait_until(lambda: not self.window_shown(window) or not self.alive(), "the editor's window to close", timeout=15)
        time.sleep(1.5)

    def window_shown(self, window):
        return "IsViewable" in self.display.run("xwininfo", "-id", window, check=False)

    def view(self, window):
        """The embedded editor's view: the deepest child of the editor's default size."""
        return wait_until(lambda: self.display.embedded_view(window), "the editor's view in its window")

    def picture(self, name):
        path = os.path.join(self.captures, name + ".png")
        self.display.capture(path)
        self.note("  capture %s" % path)
        return Image(path)

    # --- the steps --------------------------------------------------------------------------------

    def closes(self):
        self.ensure_ardour()
        self.move_main(MAIN_AT_CLOSES)
        for cycle in range(CYCLES):
            track = cycle % 2
            window = self.open_editor(track, EDITOR_AT_CLOSES[track])
            self.close_editor(window)
            self.shot("a-close-%02d-track-%d" % (cycle + 1, track + 1))
            self.expect_alive("after close %d (track %d's editor)" % (cycle + 1, track + 1))
            self.note("  close %d (track %d): Ardour lives on" % (cycle + 1, track + 1))

    def removal(self):
        self.ensure_ardour()
        self.move_main(MAIN_AT_REMOVAL)
        first = self.open_editor(0, EDITOR_AT_REMOVAL[0])
        self.open_editor(1, EDITOR_AT_REMOVAL[1])
        view = self.view(first)
        self.shot("b-both-open")

        x, y, _, _ = self.display.geometry(self.main)
        name = (x + STRIP_PLUGIN[0] + STRIP_PITCH, y + STRIP_PLUGIN[1] - STRIP_NAME_ABOVE_PLUGIN)
        self.display.click(*name)
        time.sleep(1.0)
        self.display.click(name[0] + REMOVE_BELOW_NAME[0], name[1] + REMOVE_BELOW_NAME[1])
        question = wait_until(lambda: self.display.find_window("^Remove track$"), "Ardour's \"Remove track\" question")
        qx, qy, _, _ = self.client(question)
        self.display.click(qx + YES_REMOVE[0], qy + YES_REMOVE[1])
        wait_until(lambda: self.editor_window(1) is None, "the second track's editor to go", timeout=30)
        time.sleep(3)
        self.expect_alive("after the track's removal")
        self.shot("b-removed")

        self.display.click(view[0] + INSTRUMENT_TAB[0], view[1] + INSTRUMENT_TAB[1])
        mark = (view[0] + CHOSEN_MARK[0], view[1] + CHOSEN_MARK[1])
        deadline = time.monotonic() + 10
        while True:
            image = self.picture("b-first-editor-after-click")
            if image.near(*mark, PAGE, tolerance=3):
                break
            if time.monotonic() > deadline:
                raise Failure("the first track's editor did not show its Instrument page after a click on its tab "
                              "(at %d, %d: %06x, not the chosen tab's %06x)" % (*mark, image.pixel(*mark), PAGE))
            time.sleep(0.5)
        self.expect_alive("after the click into the first editor")

    def step(self, name, action):
        self.note("step %s" % name)
        try:
            action()
            self.results.append((name, True, "passed"))
            self.note("  passed")
        except Failure as e:
            self.results.append((name, False, str(e)))
            self.note("  FAILED: %s" % e)

    def run(self):
        self.prepare_home()
        self.display = Display(self.log)
        self.note("display %s, HOME %s, captures %s" % (self.display.name, self.home, self.captures))
        self.start_ardour()
        self.shot("0-mixer")
        self.step("a-%d-closes" % CYCLES, self.closes)
        self.step("b-track-removal", self.removal)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    build = os.path.join(ROOT, "build", "tests")
    parser.add_argument("--plugin", default=os.path.join(build, "processor", "TavroLune_artefacts", "Release", "VST3",
                                                         "TavroLune.vst3"))
    parser.add_argument("--fixtures", default=os.path.join(build, "tests", "fixtures", "vst3", "TvrFixtures.vst3"))
    parser.add_argument("--rack-tool", default=os.path.join(build, "tests", "integration", "tvr_rack_state"))
    parser.add_argument("--captures", default=os.path.join(ROOT, "build", "ardour-gui-two-instances"))
    parser.add_argument("--keep", action="store_true", help="keep the temporary HOME")
    args = parser.parse_args()

    needed = [ARDOUR, ARDOUR_LUA, ARDOUR_SCANNER, ardour_e2e.ZAMVERB, args.fixtures] + [
        shutil.which(t) or t for t in ("Xvfb", "openbox", "xdotool", "import", "convert", "xwininfo", "xprop")]
    return run_by_hand(Run, args, needed, 16)


if __name__ == "__main__":
    sys.exit(main())
