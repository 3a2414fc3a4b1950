#!/usr/bin/env python3
"""TavroLune's editor and the keyboard inside Ardour 7's own window, driven by hand-made input.

A script, not a registered test: it drives Ardour's GUI by screen positions (the engine dialog,
the mixer strip), which hold for Debian 12's Ardour 7.3 at 1920 x 1200 but not beyond. It builds a
session whose MIDI track holds TavroLune (with Ardour's own tools, as ardour_e2e.py does), starts
Ardour on it under a private Xvfb with openbox, opens the plug-in's window from the mixer and
checks, with real clicks and keys (xdotool) and captures:

  1. after a click on a part of the editor that takes no text, the X focus is back on Ardour's
     window and space starts (and stops) Ardour's transport;
  2. after a control of the editor held the keys and Ardour's main window had the focus, one quick
     click into a lane's Glide box and typing 125, Return sets the parameter to 125 (read back
     from the session Ardour saves);
  3. when that edit is over, space starts the transport again;
  4. one click on a slot's button of the "Instrument" page opens the plug-in picker with the keys in
     its filter field, and typed text shows there: twice after Ardour's editor window had the focus
     (slot 1's instrument button, then slot 2's insert button), then four times at once after the
     picker's Cancel;
  5. with the keyboard button of Ardour's plug-in window pressed, typing into the box works too.

    python3 ardour_keyboard.py --plugin PATH/TavroLune.vst3 [--captures DIR]

Prints one line per check and exits with 0 when all pass, 1 when one fails, 77 when Ardour 7 or
the X tools are missing. Captures (PNG) of each step go to DIR (default: a temporary folder,
printed). Everything else lives in a temporary HOME that is removed at the end.
"""

import argparse
import ctypes
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ardour_e2e as e2e  # noqa: E402

ARDOUR = "/usr/bin/ardour"
CONFIG = """<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="port-resampler-quality" value="0"/>
    <Option name="hide-dummy-backend" value="0"/>
  </Config>
</Ardour>
"""

# Positions inside Ardour 7.3's windows (client-relative), measured on this machine kind.
ENGINE_BACKEND_BOX = (285, 51)
ENGINE_DUMMY_ITEM = (269, 95)
ENGINE_START = (498, 352)
MAIN_MIX_BUTTON = (1327, 73)
MAIN_EDIT_BUTTON = (1327, 45)
MIXER_STRIP_PLUGIN = (330, 209)
MAIN_EMPTY = (700, 500)          # the mixer's empty strip area
MAIN_CLOCK = (545, 30, 300, 30)  # x, y, w, h of the primary and secondary clocks
PLUGIN_KEYBOARD_BUTTON = (936, -17)  # relative to the editor's own window (the toolbar above it)

# Positions in TavroLune's editor at its default size (960 x 696).
HEADER_POINT = (300, 28)
GLIDE_BOX = (775, 196)
PRESET_BOX = (365, 235)
NOTES_TAB = (91, 71)
INSTRUMENT_TAB = (164, 71)
SLOT_1_INSTRUMENT = (203, 125)
SLOT_2_INSERT = (489, 183)
PICKER_CANCEL = (221, 667)
FILTER_FIELD = (13, 131, 934, 28)  # x, y, w, h


def die_with_parent():
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGKILL)


class Desktop:
    def __init__(self, home, captures):
        self.home, self.captures = home, captures
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1200x24",
                                      "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, preexec_fn=die_with_parent)
        os.close(write_end)
        with os.fdopen(read_end, "rb") as pipe:
            display = pipe.readline().strip().decode()
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_") and k != "XAUTHORITY"}
        self.env.update(DISPLAY=":" + display, HOME=home, VST3_PATH=os.path.join(home, "vst3"))
        self.openbox = subprocess.Popen(["openbox", "--sm-disable"], env=self.env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, preexec_fn=die_with_parent)
        self.ardour = None
        time.sleep(1)

    def start_ardour(self, session):
        log = open(os.path.join(self.home, "ardour-gui.log"), "w")
        self.ardour = subprocess.Popen([ARDOUR, session], env=self.env, stdout=log, stderr=subprocess.STDOUT,
                                       stdin=subprocess.DEVNULL, start_new_session=True)

    def stop(self):
        if self.ardour is not None and self.ardour.poll() is None:
            os.killpg(self.ardour.pid, signal.SIGKILL)
            self.ardour.wait()
        for process in (self.openbox, self.xvfb):
            process.terminate()
            process.wait()

    def xdotool(self, *args, check=True):
        return subprocess.run(["xdotool", *map(str, args)], env=self.env, capture_output=True, text=True,
                              timeout=60, check=check).stdout

    def find(self, title, timeout=90):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = self.xdotool("search", "--name", title, check=False).split()
            if found:
                return int(found[0])
            time.sleep(0.5)
        raise e2e.Failure("no window named " + title)

    def origin(self, window):
        out = subprocess.run(["xwininfo", "-id", str(window)], env=self.env, capture_output=True, text=True,
                             check=True).stdout
        values = {}
        for line in out.splitlines():
            key, _, value = line.strip().partition(":")
            values[key] = value.strip()
        return int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"])

    def click(self, window, point, repeat=1):
        x, y = self.origin(window)
        self.xdotool("mousemove", "--sync", x + point[0], y + point[1], "click", "--repeat", repeat, "--delay", 80, 1)

    def focus(self):
        return int(self.xdotool("getwindowfocus", "-f").strip())

    def capture(self, name, crop=None):
        path = os.path.join(self.captures, name + ".png")
        args = ["import", "-window", "root"]
        if crop:
            args += ["-crop", "%dx%d+%d+%d" % crop]
        subprocess.run(args + [path], env=self.env, check=True, timeout=60)
        return path


def editor_window(desktop, plugin_window):
    """TavroLune's own X window: the 960 x 696 one inside Ardour's plug-in window."""
    tree = subprocess.run(["xwininfo", "-tree", "-id", str(plugin_window)], env=desktop.env, capture_output=True,
                          text=True, check=True).stdout
    for line in tree.splitlines():
        if "960x696+0+0" in line:
            return int(line.split()[0], 16)
    raise e2e.Failure("no editor window inside Ardour's plug-in window")


def transport_runs(desktop, main, name):
    """Presses space and tells whether Ardour's clocks move; space again stops them."""
    x, y = desktop.origin(main)
    crop = (MAIN_CLOCK[2], MAIN_CLOCK[3], x + MAIN_CLOCK[0], y + MAIN_CLOCK[1])
    desktop.xdotool("key", "space")
    time.sleep(1.0)
    first = desktop.capture(name + "-clock-a", crop)
    time.sleep(1.0)
    second = desktop.capture(name + "-clock-b", crop)
    desktop.xdotool("key", "space")
    time.sleep(0.5)
    differ = subprocess.run(["compare", "-metric", "AE", first, second, "null:"], capture_output=True, text=True)
    return differ.stderr.strip() not in ("0", "")


def saved_glide(desktop, main, session_file):
    """Saves the session from Ardour's main window and reads lane 1's Glide from TavroLune's state."""
    desktop.click(main, MAIN_EMPTY)
    time.sleep(0.3)
    before = os.path.getmtime(session_file)
    desktop.xdotool("key", "ctrl+s")
    deadline = time.monotonic() + 30
    while os.path.getmtime(session_file) == before and time.monotonic() < deadline:
        time.sleep(0.2)
    time.sleep(0.5)
    _, chunk = e2e.read_session(session_file)
    state = e2e.processor_xml(e2e.processor_block(chunk))
    return e2e.parameters_of(state).get("lane0_glide")


def typed_extent(image_path, field):
    """The right end of the bright text in the field (typed text; the dim hint text does not count),
    counted from the field's left edge; field is x, y, w, h on the screen."""
    x, y, w, h = field
    ppm = subprocess.run(["convert", image_path, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage", "-depth", "8", "-compress",
                          "none", "ppm:-"], capture_output=True, text=True, check=True).stdout.split()
    width, height = int(ppm[1]), int(ppm[2])
    values = list(map(int, ppm[4:]))
    right = 0
    for row in range(height):
        for column in range(width):
            if max(values[3 * (row * width + column):3 * (row * width + column) + 3]) > 0xb0:
                right = max(right, column + 1)
    return right


def run(args, home, captures):
    results = []

    def report(name, ok, detail=""):
        results.append(ok)
        print(("PASS " if ok else "FAIL ") + name + (": " + detail if detail else ""), flush=True)

    e2e.write_config(home)
    config = os.path.join(home, ".config", "ardour7")
    with open(os.path.join(config, "config"), "w") as f:
        f.write(CONFIG)
    open(os.path.join(config, ".a7"), "w").close()  # no first-run wizard
    ardour = e2e.Ardour(home)
    vst3 = os.path.join(home, "vst3")
    os.makedirs(vst3)
    plugin = e2e.install_bundle(args.plugin, vst3)
    ardour.scan([plugin])
    session_dir = os.path.join(home, "sessions", "keys")
    ardour.lua(os.path.join(os.path.dirname(os.path.abspath(__file__)), "ardour_session.lua"), "create",
               session_dir, "keys", "TavroLune", what="session")
    session_file = os.path.join(session_dir, "keys.ardour")

    desktop = Desktop(home, captures)
    try:
        desktop.start_ardour(session_file)
        engine = desktop.find("Audio/MIDI Setup")
        time.sleep(3)
        desktop.click(engine, ENGINE_BACKEND_BOX)
        time.sleep(1.5)
        desktop.click(engine, ENGINE_DUMMY_ITEM)
        time.sleep(1.5)
        desktop.capture("engine")
        desktop.click(engine, ENGINE_START)
        main = desktop.find("keys - Ardour")
        time.sleep(4)
        desktop.click(main, MAIN_MIX_BUTTON)
        time.sleep(2)
        desktop.click(main, MIXER_STRIP_PLUGIN, repeat=2)
        window = desktop.find("TavroLune")
        time.sleep(2)
        desktop.xdotool("windowmove", window, 0, 420)
        time.sleep(1)
        editor = editor_window(desktop, window)
        desktop.capture("opened")

        # 1. A click on the header takes no text: the keys stay Ardour's.
        desktop.click(editor, HEADER_POINT)
        time.sleep(0.6)
        report("after a click on the editor the X focus is Ardour's", desktop.focus() != editor,
               "focus 0x%x, editor 0x%x" % (desktop.focus(), editor))
        report("space starts Ardour's transport after a click on the editor", transport_runs(desktop, main, "1"))

        # 2. A control holds the keys, Ardour's window takes the focus, one quick click into Glide.
        desktop.click(editor, PRESET_BOX)
        time.sleep(0.6)
        desktop.xdotool("key", "Escape")
        desktop.click(main, MAIN_EMPTY)
        time.sleep(0.5)
        desktop.click(editor, GLIDE_BOX)
        desktop.xdotool("type", "--delay", 80, "125")
        desktop.capture("2-typed")
        desktop.xdotool("key", "Return")
        time.sleep(0.6)
        desktop.capture("2-entered")
        report("3. after the edit the X focus is Ardour's", desktop.focus() != editor)
        report("3. space starts Ardour's transport after the edit", transport_runs(desktop, main, "3"))
        glide = saved_glide(desktop, main, session_file)
        report("2. a quick click and typing set Glide to 125", glide is not None and float(glide) == 125, str(glide))

        # 4. The picker, opened by one click: after Ardour's editor window had the focus, and at once
        #    after the picker was closed (its Cancel hands the keys back to Ardour, which may take
        #    them only after the next click). The typed text lands in the filter field, never in
        #    Ardour's shortcuts (the keys typed are bound to nothing in Ardour). The filter stays from
        #    one opening to the next, so each typing lengthens the text.
        desktop.click(editor, INSTRUMENT_TAB)
        time.sleep(0.6)
        extent = 0
        # (after Cancel at once?, button)
        openings = [(False, SLOT_1_INSTRUMENT), (False, SLOT_2_INSERT)] + [(True, SLOT_1_INSTRUMENT), (True, SLOT_2_INSERT)] * 2
        for number, (quick, button) in enumerate(openings, 1):
            if quick:
                time.sleep(0.12)
            else:
                desktop.click(main, MAIN_EDIT_BUTTON)
                time.sleep(0.5)
            desktop.click(editor, button)
            desktop.xdotool("type", "--delay", 80, "bony")
            time.sleep(0.6)
            x, y = desktop.origin(editor)
            shot = desktop.capture("4-%d-typed" % number)
            now = typed_extent(shot, (x + FILTER_FIELD[0], y + FILTER_FIELD[1], FILTER_FIELD[2], FILTER_FIELD[3]))
            when = "at once after Cancel" if quick else "after Ardour's editor window had the focus"
            report("4. the picker opened %s (%d) took the typed text" % (when, number), now > extent + 10,
                   "text ends at %d, was %d; focus 0x%x, editor 0x%x" % (now, extent, desktop.focus(), editor))
            extent = max(extent, now)
            desktop.click(editor, PICKER_CANCEL)
            if number == len(openings) or not openings[number][0]:
                time.sleep(0.6)
        desktop.click(main, MAIN_MIX_BUTTON)
        time.sleep(1)

        # 5. Ardour's keyboard button pressed: typing reaches the box as well.
        desktop.click(editor, NOTES_TAB)
        time.sleep(0.6)
        desktop.click(editor, PLUGIN_KEYBOARD_BUTTON)
        time.sleep(0.5)
        desktop.click(editor, GLIDE_BOX)
        desktop.xdotool("type", "--delay", 80, "140")
        desktop.xdotool("key", "Return")
        time.sleep(0.6)
        desktop.capture("5-keyboard-button")
        glide = saved_glide(desktop, main, session_file)
        report("5. with the keyboard button, typing sets Glide to 140", glide is not None and float(glide) == 140,
               str(glide))
    finally:
        desktop.stop()
    return 0 if all(results) else 1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--plugin", required=True)
    parser.add_argument("--captures")
    args = parser.parse_args()
    missing = [t for t in (ARDOUR, e2e.ARDOUR_LUA, e2e.ARDOUR_SCANNER) if not os.path.exists(t)]
    missing += [t for t in ("Xvfb", "openbox", "xdotool", "xwininfo", "import", "compare") if shutil.which(t) is None]
    if missing:
        print("skipped: not installed: " + ", ".join(missing))
        return 77
    home = tempfile.mkdtemp(prefix="tvr-ardour-keys-")
    captures = args.captures or tempfile.mkdtemp(prefix="tvr-ardour-keys-captures-")
    os.makedirs(captures, exist_ok=True)
    print("captures: " + captures)
    try:
        return run(args, home, captures)
    except e2e.Failure as failure:
        print("FAIL " + str(failure))
        return 1
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
