"""Real-window tests of the built plug-in bundle: a private X server, a host, real input, captures.

A test file defines functions named case_NAME(session) and ends with
    if __name__ == "__main__": sys.exit(window_harness.main(globals()))
CMake registers each case (tvr_add_window_test in CMakeLists.txt here), which runs
    python3 FILE --host tvr_window_host --plugin TavroLune.vst3 --case NAME
        [--fixtures TvrFixtures.vst3 --rack-tool tvr_rack_state --captures DIR]
Exit code 0: passed; 1: failed; 77: skipped (no Xvfb, openbox, xdotool or ImageMagick).

Session (one per case): its own Xvfb (a free display picked by Xvfb itself, screen 4440 x 1700)
with openbox, a temporary HOME; both servers and every host end by process id when the case
ends, passes or fails (and die with the driver if it is killed).
    session.start_host(size=(W, H), state=PATH, midi=PATH, instances=N, args=[...]) -> Host
                                             (args: more tvr_window_host options; size: every
                                             editor resized to it, waited for, once shown)
    session.rack_state(layout_dict) -> PATH   a saved state whose rack holds the given plug-ins
                                             (tests/integration/RackStateTool.cpp's layout JSON;
                                             "$FIXTURES" in a "file" is the fixture bundle)
    session.capture_path(name) -> PATH       where captures go (kept for a person to open)
    session.known_plugins(*bundles)          adds every class of the VST3 bundles to the plug-in
                                             list in the session HOME's settings, which the rack
                                             reads when it is made (so: before start_host)

Host (tvr_window_host; its command list is in WindowHost.cpp's header comment):
    host.windows[i]       {"id", "x", "y", "w", "h"} of instance i's window as first shown (before
                          any size given to start_host; checked against the screen)
    host.command(text)    sends one command line, returns its one reply line ("error ..." raises)
    host.capture(name=None, instance=0) -> Image   import -window; saved under name if given
    host.click(x, y, instance=0)        real click (xdotool) at editor-local x, y; then moves the
                                        pointer off every window
    host.double_click(x, y), host.drag(x0, y0, x1, y1, steps=8, button=1)   the same, real input
    host.key("Return", ...), host.type_text("text")   keys to the X window with input focus (the
                          editor's own controls get them only where the plug-in takes keyboard
                          focus; its own top-level windows, such as dialogs, do)
    host.wait_capture(predicate, what, instance=0) -> Image  polls captures until predicate(image)
    host.wait_pixel(x, y, colour, tolerance=24, instance=0) -> Image
    host.wait_shade(x, y, colour, instance=0) -> Image   same hue and brightness, any saturation
                                        (a focused button is drawn more saturated)
    host.resize(w, h, instance=0) -> (w, h) the size the editor settled on (window captured at it)
    host.tab(n, instance=0)             clicks tab n (0 Phrase, 1 Notes, 2 Instrument, 3 Monitor)
                                        and waits until the capture shows it selected
    host.param(name, normalised), host.params() -> {name: (normalised, text)}, host.midi("on 1 60 100"),
    host.peak() -> largest output magnitude since the last call, host.save(path), host.load(path)
    host.dirty() -> how often the plug-in told the host (setDirty) that its state changed outside
                          the parameters since the last call
    host.probe(channel, note, seconds=20) -> samples from note-on to first sound, or None
    host.wait_state_contains(b"text")   polls saved states until one contains the bytes
    host.close_editor(instance=0), host.open_editor(instance=0)   the editor closed / opened anew
    host.quit()
Image: .width, .height, .pixel(x, y) -> 0xRRGGBB, .near(x, y, colour, tolerance), .shade_of(x, y,
    colour), .path
Colours are 0xRRGGBB ints; near() compares each channel within the tolerance.
Set the plug-in's parameters before sending it MIDI: events already queued keep the delay they
were queued with. wait_until(condition, what, timeout=120) polls any condition; every wait here is bounded and
generous, so the cases pass with every core busy. window_geometry(env, window) -> (x, y, w, h) of an
X window's client area on the screen.
"""

import argparse
import colorsys
import ctypes
import json
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import traceback

SKIP = 77
SCREEN = "4440x1700x24"


def wait_until(condition, what, timeout=120.0, interval=0.1):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError("timed out waiting for " + what)
        time.sleep(interval)


def _die_with_driver():
    # PR_SET_PDEATHSIG: the child gets SIGKILL when the driver goes, however it goes.
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGKILL)


def _stop(process, grace=10.0):
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(grace)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


class Image:
    def __init__(self, path):
        self.path = path
        ppm = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], check=True, capture_output=True).stdout
        fields, pos = [], 0
        while len(fields) < 4:
            while ppm[pos:pos + 1].isspace():
                pos += 1
            if ppm[pos:pos + 1] == b"#":
                pos = ppm.index(b"\n", pos) + 1
                continue
            end = pos
            while not ppm[end:end + 1].isspace():
                end += 1
            fields.append(ppm[pos:end])
            pos = end
        if fields[0] != b"P6" or fields[3] != b"255":
            raise ValueError("unexpected picture format from convert")
        self.width, self.height = int(fields[1]), int(fields[2])
        self._data = ppm[pos + 1:]

    def pixel(self, x, y):
        if not (0 <= x < self.width and 0 <= y < self.height):
            raise IndexError(f"pixel {x}, {y} outside {self.width} x {self.height}")
        i = 3 * (y * self.width + x)
        r, g, b = self._data[i], self._data[i + 1], self._data[i + 2]
        return (r << 16) | (g << 8) | b

    def near(self, x, y, colour, tolerance=24):
        return colours_near(self.pixel(x, y), colour, tolerance)

    def shade_of(self, x, y, colour):
        return same_shade(self.pixel(x, y), colour)


def colours_near(a, b, tolerance):
    return all(abs(((a >> s) & 0xff) - ((b >> s) & 0xff)) <= tolerance for s in (16, 8, 0))


def same_shade(a, b, hue_tolerance=10.0, value_tolerance=20):
    """Same hue and brightness, any saturation: the framework draws a button more or less
    saturated by its focus, so a filled button's colour is checked this way."""
    def hue_value(c):
        h, _, v = colorsys.rgb_to_hsv(((c >> 16) & 0xff) / 255, ((c >> 8) & 0xff) / 255, (c & 0xff) / 255)
        return h * 360.0, v * 255.0
    (ha, va), (hb, vb) = hue_value(a), hue_value(b)
    return min(abs(ha - hb), 360.0 - abs(ha - hb)) <= hue_tolerance and abs(va - vb) <= value_tolerance


def window_geometry(env, window):
    """(x, y, w, h) of an X window's client area on the screen (inside any window manager frame)."""
    out = subprocess.run(["xwininfo", "-id", str(window)], env=env, capture_output=True, text=True, timeout=60).stdout
    value = lambda label: int(re.search(label + r":\s+(-?\d+)", out).group(1))  # noqa: E731
    return value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"), value("Height")


class Host:
    def __init__(self, session, args):
        self.session = session
        self.process = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=None,
                                        env=session.env, text=True, bufsize=1, preexec_fn=_die_with_driver)
        self._lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.windows = []

    def _await_windows(self):
        while True:
            line = self._next_line(180.0, "the host's windows")
            if line == "ready":
                break
            words = line.split()
            if words and words[0] == "window":
                self.windows.append(dict(zip(("id", "x", "y", "w", "h"), map(int, words[2:7]))))
        # The window is mapped; wait until the editor has painted into it (it is no longer the
        # host's black).
        for i in range(len(self.windows)):
            self.wait_capture(lambda image: image.pixel(image.width // 2, image.height // 2) != 0, "the editor to paint", instance=i)
        # Every click and expected position is reckoned from where the host said its windows are.
        for window in self.windows:
            at = window_geometry(self.session.env, window["id"])[:2]
            if at != (window["x"], window["y"]):
                raise RuntimeError(f"the host's window is at {at}, not at {(window['x'], window['y'])} as announced")

    def _read(self):
        for line in self.process.stdout:
            self._lines.put(line.rstrip("\n"))
        self._lines.put(None)

    def _next_line(self, timeout, what):
        try:
            line = self._lines.get(timeout=timeout)
        except queue.Empty:
            raise TimeoutError("timed out waiting for " + what)
        if line is None:
            raise RuntimeError(f"the host ended (exit code {self.process.wait()}) while waiting for {what}")
        return line

    def command(self, text, timeout=120.0):
        self.process.stdin.write(text + "\n")
        self.process.stdin.flush()
        reply = self._next_line(timeout, "the reply to " + text)
        if reply.startswith("error"):
            raise RuntimeError(f"{text}: {reply}")
        return reply

    def _at(self, instance, text):
        return self.command((f"@{instance} " if instance else "") + text)

    def capture(self, name=None, instance=0):
        path = self.session.capture_path(name) if name else os.path.join(self.session.scratch, "capture.png")
        done = subprocess.run(["import", "-window", str(self.windows[instance]["id"]), path],
                              env=self.session.env, capture_output=True, timeout=60, text=True)
        if done.returncode != 0:
            raise RuntimeError("import failed: " + done.stderr.strip())
        return Image(path)

    def wait_capture(self, predicate, what, instance=0, timeout=120.0):
        found = []
        failed = []

        def check():
            # A capture fails now and then while a window is starting (seen under load, once in a
            # few hundred cases, with the host's window announced as mapped): while waiting, that
            # is one more look, not a result.
            try:
                image = self.capture(instance=instance)
            except RuntimeError as error:
                failed.append(str(error))
                return False
            if predicate(image):
                found.append(image)
                return True
            return False

        try:
            wait_until(check, what, timeout=timeout, interval=0.2)
        except TimeoutError as error:
            raise TimeoutError(f"{error}; the last capture: {failed[-1] if failed else 'taken'}") from None
        return found[0]

    def wait_pixel(self, x, y, colour, tolerance=24, instance=0):
        return self.wait_capture(lambda image: x < image.width and y < image.height and image.near(x, y, colour, tolerance),
                                 f"pixel {x}, {y} near {colour:06x}", instance)

    def wait_shade(self, x, y, colour, instance=0):
        return self.wait_capture(lambda image: x < image.width and y < image.height and image.shade_of(x, y, colour),
                                 f"pixel {x}, {y} a shade of {colour:06x}", instance)

    def xdotool(self, *args):
        subprocess.run(["xdotool", *map(str, args)], check=True, env=self.session.env, capture_output=True, timeout=60)

    def click(self, x, y, instance=0):
        window = self.windows[instance]
        self.xdotool("mousemove", "--sync", window["x"] + x, window["y"] + y, "click", "1")
        # Away from every window (they sit at y = 10 and are at most 1600 high), so that no
        # hover highlight is captured.
        self.xdotool("mousemove", "--sync", 5, 1690)

    def double_click(self, x, y, instance=0):
        window = self.windows[instance]
        self.xdotool("mousemove", "--sync", window["x"] + x, window["y"] + y, "click", "--repeat", "2", "--delay", "80", "1")
        self.xdotool("mousemove", "--sync", 5, 1690)

    def drag(self, x0, y0, x1, y1, instance=0, steps=8, button=1):
        """Presses at x0, y0, moves in steps to x1, y1 and releases there (editor-local)."""
        window = self.windows[instance]
        self.xdotool("mousemove", "--sync", window["x"] + x0, window["y"] + y0, "mousedown", button)
        for i in range(1, steps + 1):
            self.xdotool("mousemove", "--sync", window["x"] + x0 + (x1 - x0) * i // steps,
                         window["y"] + y0 + (y1 - y0) * i // steps)
        self.xdotool("mouseup", button)
        self.xdotool("mousemove", "--sync", 5, 1690)

    def key(self, *names):
        """Key presses (xdotool names: "Return", "ctrl+z") to the window with keyboard focus."""
        self.xdotool("key", "--delay", "50", *names)

    def type_text(self, text):
        self.xdotool("type", "--delay", "50", text)

    def close_editor(self, instance=0):
        """Closes the instance's editor and its window; the plug-in keeps playing."""
        self._at(instance, "editor close")

    def open_editor(self, instance=0):
        """Opens a new editor for the instance and waits until it has painted; windows[instance]
        then describes the new window."""
        words = self._at(instance, "editor open").split()
        self.windows[instance] = dict(zip(("id", "x", "y", "w", "h"), map(int, words[2:7])))
        self.wait_capture(lambda image: image.pixel(image.width // 2, image.height // 2) != 0, "the editor to paint",
                          instance=instance)

    def geometry(self, instance=0):
        words = self._at(instance, "geometry").split()
        return int(words[1]), int(words[2])

    def resize(self, w, h, instance=0):
        self._at(instance, f"size {w} {h}")
        # The plug-in may answer with a size of its own: wait until the host's view and the captured
        # window agree and stop changing.
        last = []

        def settled():
            size = self.geometry(instance)
            image = self.capture(instance=instance)
            now = (size, (image.width, image.height))
            stable = bool(last) and last[-1] == now and size == now[1]
            last.append(now)
            return stable

        wait_until(settled, f"the editor to settle after size {w} {h}", interval=0.3)
        return last[-1][0]

    def tab(self, n, instance=0):
        words = self._at(instance, f"tabpos {n}").split()
        x, y = int(words[1]), int(words[2])
        self.click(x, y, instance)
        # A chosen tab is filled flat in the page colour next to its top edge.
        self.wait_pixel(x, y - 11, 0x14171c, tolerance=3, instance=instance)

    def param(self, name, normalised, instance=0):
        self._at(instance, f"param {normalised} {name}")

    def midi(self, text, instance=0):
        self._at(instance, "midi " + text)

    def params(self, instance=0):
        """The plug-in's own parameters: {display name: (normalised value, value text)}."""
        count = int(self._at(instance, "params").split()[1])
        found = {}
        for _ in range(count):
            name, _, rest = self._next_line(60.0, "the parameter list")[len("param "):].partition(" = ")
            value, _, text = rest.partition(" ")
            found[name] = (float(value), text)
        return found

    def peak(self, instance=0):
        return float(self._at(instance, "peak").split()[1])

    def dirty(self, instance=0):
        return int(self._at(instance, "dirty").split()[1])

    def save(self, path, instance=0):
        self._at(instance, "save " + path)

    def load(self, path, instance=0):
        self._at(instance, "load " + path)

    def probe(self, channel, note, seconds=20.0, instance=0):
        reply = self.command((f"@{instance} " if instance else "") + f"probe {channel} {note} {seconds}",
                             timeout=120.0 + 4 * seconds)
        value = reply.split()[1]
        return None if value == "none" else int(value)

    def wait_state_contains(self, text, instance=0):
        path = os.path.join(self.session.scratch, "poll.state")

        def contains():
            self.save(path, instance)
            with open(path, "rb") as f:
                return text in f.read()

        wait_until(contains, f"the plug-in's state to contain {text!r}", interval=0.2)

    def quit(self):
        if self.process.poll() is None:
            try:
                self.command("quit", timeout=60.0)
                self.process.wait(60)
            except (RuntimeError, TimeoutError, subprocess.TimeoutExpired, BrokenPipeError):
                pass
        _stop(self.process)


class Session:
    def __init__(self, options):
        self.options = options
        self.scratch = tempfile.mkdtemp(prefix="tvr-window-")
        self.captures = options.captures or os.path.join(self.scratch, "captures")
        os.makedirs(self.captures, exist_ok=True)
        self.xvfb = self.openbox = None
        self.hosts = []

    def __enter__(self):
        try:
            self._start_display()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def _start_display(self):
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", SCREEN, "-nolisten", "tcp",
                                      "-noreset"],
                                     pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     preexec_fn=_die_with_driver)
        os.close(write_end)
        display = b""
        with os.fdopen(read_end, "rb") as pipe:
            display = pipe.readline().strip()
        if not display:
            raise RuntimeError("Xvfb did not start")

        home = os.path.join(self.scratch, "home")
        os.makedirs(home)
        self.env = dict(os.environ, DISPLAY=":" + display.decode(), HOME=home)
        self.env.pop("XAUTHORITY", None)
        # Xvfb names its display a moment before it serves it (seen with every core busy), and a
        # client that comes then is refused: openbox would end at once. The server is started with
        # -noreset, as it would otherwise reset when this first client leaves, refusing the next.
        wait_until(lambda: self.xvfb.poll() is None and subprocess.run(
            ["xprop", "-root"], env=self.env, capture_output=True).returncode == 0, "Xvfb to serve its display")
        openbox_log = os.path.join(self.scratch, "openbox.log")
        with open(openbox_log, "wb") as log:
            self.openbox = subprocess.Popen(["openbox", "--sm-disable"], env=self.env, stdout=log, stderr=log,
                                            preexec_fn=_die_with_driver)

        def window_manager_running():
            if self.openbox.poll() is not None:
                with open(openbox_log, errors="replace") as log:
                    said = log.read().strip()[-2000:]
                raise RuntimeError(f"openbox ended (exit code {self.openbox.returncode}): {said or 'it said nothing'}")
            out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env,
                                 capture_output=True, text=True).stdout
            return "window id" in out

        wait_until(window_manager_running, "openbox to manage the display")

    def __exit__(self, *exc):
        for host in reversed(self.hosts):
            host.quit()
        _stop(self.openbox)
        _stop(self.xvfb)
        shutil.rmtree(self.scratch, ignore_errors=True)
        return False

    def capture_path(self, name):
        return os.path.join(self.captures, name + ".png")

    def start_host(self, size=None, state=None, midi=None, instances=1, args=()):
        command = [self.options.host, "--plugin", self.options.plugin, "--instances", str(instances)]
        if state:
            command += ["--state", state]
        if midi:
            command += ["--midi", midi]
        host = Host(self, command + list(args))
        self.hosts.append(host)  # ended with the session even if it never shows its windows
        host._await_windows()
        # A size asked for before the view is on screen does not hold: the plug-in's view takes its
        # own when it is attached. So it is asked for once the window shows.
        if size:
            for i in range(instances):
                got = host.resize(size[0], size[1], instance=i)
                if got != tuple(size):
                    raise RuntimeError(f"the editor took {got}, not {tuple(size)}")
        return host

    def stop_host(self, host):
        host.quit()
        self.hosts.remove(host)

    def known_plugins(self, *bundles):
        if not self.options.rack_tool:
            raise RuntimeError("this case needs --rack-tool")
        subprocess.run([self.options.rack_tool, "--known-plugins", *bundles], check=True, env=self.env,
                       capture_output=True, timeout=300)

    def rack_state(self, layout):
        """A saved state of the plug-in (defaults otherwise) whose rack holds the layout's plug-ins."""
        if not (self.options.rack_tool and self.options.fixtures):
            raise RuntimeError("this case needs --rack-tool and --fixtures")
        base = os.path.join(self.scratch, "default.state")
        host = self.start_host()
        host.save(base)
        self.stop_host(host)
        text = json.dumps(layout).replace("$FIXTURES", self.options.fixtures)
        layout_path = os.path.join(self.scratch, "layout.json")
        with open(layout_path, "w") as f:
            f.write(text)
        out = os.path.join(self.scratch, "rack.state")
        subprocess.run([self.options.rack_tool, base, layout_path, out], check=True, env=self.env, timeout=300)
        return out


def main(cases):
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--plugin", required=True)
    parser.add_argument("--case", required=True)
    parser.add_argument("--fixtures")
    parser.add_argument("--rack-tool")
    parser.add_argument("--captures")
    options = parser.parse_args()

    missing = [tool for tool in ("Xvfb", "openbox", "xdotool", "import", "convert", "xprop", "xwininfo") if shutil.which(tool) is None]
    if missing:
        print("skipped: not installed: " + ", ".join(missing))
        return SKIP

    case = cases.get("case_" + options.case)
    if case is None:
        print("no case " + options.case)
        return 1

    # A terminating signal (a test time-out) still ends the servers and hosts by their ids.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    try:
        with Session(options) as session:
            case(session)
    except Exception:
        traceback.print_exc()
        return 1
    print("passed")
    return 0
