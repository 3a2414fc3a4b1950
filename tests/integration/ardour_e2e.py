#!/usr/bin/env python3
"""TavroLune in a real host: headless Ardour 7 end-to-end test.

Scans the built plug-in and the fixture module with Ardour's own VST3 scanner, builds a session
whose MIDI track plays a scripted performance into TavroLune, gives TavroLune a rack (the fixture
synth with ZamVerb as its insert in slot 0, the fixture synth whose Expression follows controller
11 in slot 1) and a lane curve through its saved state, exports twice, saves, reopens the session
in a new Ardour process and exports again.

Every Ardour process runs with the port resampler off: Ardour adds its latency to a port's only once
the port counts as connected, which can come after the session's latency was worked out, so two
processes could disagree by that much. The note generator follows the uncompensated transport
position and exports of different processes are compared, so the session tool prints each export's
session I/O latency and all of them must be equal.

Checks: the audio starts one look-ahead window after the first note (Ardour's own MIDI delivery
offset is measured by a reference export of the fixture synth alone), is not silent, carries the
insert's reverb tail past the end of the dry notes, all exports are bit-identical (the hosted
synths' levels, the reverb, the ensemble timing and the lane curve all shape the sound, so a
restore that lost any of them would sound different), and the state that TavroLune saves after
the reload holds the parameters, curves and hosted plug-ins with their states that it was given.

Ardour 7.3's own export path can write a few samples past the end of one of its export-channel
buffers and so damage its heap; the process then dies by a signal at whatever later call touches the
damaged memory (seen as well in sessions with only Ardour's own synth and no VST3 plug-in at all),
and it comes in bursts. The session tool prints a line before each export; a step whose Ardour
process dies by a signal after that line is run again from the session folder as it was before the
step, after a pause that grows with each attempt, up to five times, and the log says so. A process
that dies by a signal before any of its exports began (creating a session, loading one, restoring
TavroLune's state) did not meet that fault: the test fails at once with the log's last lines. The
last line of the output gives the number of reruns, on a pass as well.

Everything lives in a temporary folder that is also HOME; every Ardour process has a time limit.
--ardour-lua runs another session program in place of ardour7-lua, such as crashing_ardour_lua.py.
Exit codes: 0 passed, 1 failed, 77 skipped (Ardour 7 or ZamVerb not installed).
"""

import argparse
import base64
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import wave
import xml.etree.ElementTree as ET

ARDOUR_LUA = "/usr/bin/ardour7-lua"
ARDOUR_SCANNER = "/usr/lib/ardour7/ardour-vst3-scanner"
ZAMVERB = "/usr/lib/vst3/ZamVerb.vst3"

RATE = 48000
EXPORT_SAMPLES = int(4.5 * RATE)
ARDOUR_TIMEOUT_S = 120
# Ardour's own export fault comes in bursts: a step that died after an export began is run again up
# to five times, with longer pauses between the attempts.
STEP_ATTEMPTS = 6
RERUN_PAUSES_S = (2, 5, 10, 20, 30)
EXPORT_STARTED = re.compile(r"^TVR export started: ", re.MULTILINE)

# TavroLune's settings in the session, in plain units, and their normalised values as the host sees
# them (the parameters' ranges: window 0.5..10 s, ensemble timing 0..100 ms, lane target 0..128).
WINDOW_S = 0.5
TIMING_VAR_MS = 20
LANE_CC = 11
HOST_PARAMETERS = {
    "Window": (WINDOW_S - 0.5) / 9.5,
    "Ensemble timing": TIMING_VAR_MS / 100,
    "Lane 1 Target": LANE_CC / 128,
}

# The performance: (seconds, status, data 1, data 2). Controller 11 (lane 1's target) first sets
# slot 1's Expression to full, whatever an earlier export left it at. Note 0 lies below the
# keyswitch threshold (C0), so it is played without timing jitter in every slot: it marks the
# start exactly. Notes of one second and 0.8 s are long (at least the window) and get lane 1's
# curve; the others are short.
EVENTS = [
    (0.05, 0xB0, LANE_CC, 127),
    (0.25, 0x90, 0, 100),
    (0.35, 0x80, 0, 0),
    (0.50, 0xB0, LANE_CC, 64),
    (0.50, 0x90, 60, 100),
    (0.60, 0xB0, LANE_CC, 90),
    (1.50, 0x80, 60, 0),
    (1.60, 0x90, 64, 90),
    (1.70, 0x80, 64, 0),
    (1.80, 0x90, 67, 110),
    (1.85, 0x80, 67, 0),
    (2.00, 0x90, 72, 100),
    (2.20, 0xB0, LANE_CC, 40),
    (2.80, 0x80, 72, 0),
]

# Slot 0 keeps the exact timing; its synth plays at a non-default level, so a hosted plug-in that
# came back with its default state would sound different. ZamVerb adds a tail that a dry signal
# lacks. Slot 1 plays a saw (whose notes start at -1, so their first sample is never silent) at
# another level, shifted by the ensemble timing; its Expression follows controller 11, so lane 1's
# curves (and its target) are heard there.
CURVE = "0.00000:0.20000:0.30000,0.40000:0.90000:0.00000,1.00000:0.50000:-0.40000"


def rack_layout(fixtures, expression):
    return {
        "slots": [
            {"index": 0,
             "instrument": {"file": fixtures, "name": "Fixture Synth", "parameters": {"Level": 0.8}},
             "insert": {"file": ZAMVERB}},
            {"index": 1,
             "instrument": {"file": expression, "name": "Fixture Expression Synth",
                            "parameters": {"Level": 0.3, "Waveform": 1.0}}},
        ],
        "curves": {"0": CURVE},
    }


NOTES_SCRIPT = """ardour {
	["type"]    = "dsp",
	name        = "TVR Test Notes",
	category    = "Utility",
	license     = "MIT",
	author      = "TavroLune tests",
	description = [[Plays a fixed list of MIDI events locked to the transport position.]]
}

-- { sample position, status, data 1, data 2 }, in time order
local events = {
%s
}

function dsp_ioconfig ()
	return { { midi_in = 1, midi_out = 1, audio_in = 0, audio_out = 0 } }
end

function dsp_run (_, _, n_samples)
	if not Session:transport_rolling () then return end
	local pos = Session:transport_sample ()
	local out = 1
	for _, e in ipairs (events) do
		if e[1] >= pos and e[1] < pos + n_samples then
			midiout[out] = { time = e[1] - pos + 1, data = { e[2], e[3], e[4] } }
			out = out + 1
		end
	end
end
"""

# Plain 32-bit integer WAV without dither, so that equal audio gives equal files.
EXPORT_PRESET = """<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="5e8b2f1a-7c3d-4e6f-9a0b-1c2d3e4f5a6b" name="TavroLune test WAV">
  <ExportFormat id="6f9c3a2b-8d4e-4f70-a1b2-c3d4e5f60718"/>
  <ExportFilename>
    <Folder relative="1" path="export"/>
    <Field name="label" enabled="0"/>
    <Field name="session" enabled="0"/>
    <Field name="snapshot" enabled="0"/>
    <Field name="timespan" enabled="1"/>
    <Field name="revision" enabled="0"/>
    <Field name="time" enabled="0" value="T_None"/>
    <Field name="date" enabled="0" value="D_None"/>
  </ExportFilename>
</ExportPreset>
"""

EXPORT_FORMAT = """<?xml version="1.0" encoding="UTF-8"?>
<ExportFormatSpecification name="TavroLune test WAV" id="6f9c3a2b-8d4e-4f70-a1b2-c3d4e5f60718" with-cue="false" with-toc="false" with-mp4chaps="false" command="" analyse="false" soundcloud-upload="false">
  <Encoding id="F_WAV" type="T_Sndfile" extension="wav" name="WAV" has-sample-format="true" channel-limit="256"/>
  <SampleRate rate="SR_Session"/>
  <SRCQuality quality="SRC_SincBest"/>
  <EncodingOptions>
    <Option name="sample-format" value="SF_32"/>
    <Option name="dithering" value="D_None"/>
    <Option name="tag-metadata" value="false"/>
    <Option name="tag-support" value="false"/>
    <Option name="broadcast-info" value="false"/>
  </EncodingOptions>
  <Processing>
    <Normalize enabled="false" loudness="no" dbfs="0" lufs="-23" dbtp="-1"/>
    <Silence>
      <Start><Trim enabled="false"/><Add enabled="false"><Duration format="Timecode" hours="0" minutes="0" seconds="0" frames="0"/></Add></Start>
      <End><Trim enabled="false"/><Add enabled="false"><Duration format="Timecode" hours="0" minutes="0" seconds="0" frames="0"/></Add></End>
    </Silence>
  </Processing>
</ExportFormatSpecification>
"""


class Failure(Exception):
    pass


class DiedBySignal(Failure):
    def __init__(self, message, signal_number, output):
        super().__init__(message)
        self.signal_number = signal_number
        self.output = output


def check(condition, message):
    if not condition:
        raise Failure(message)


def seconds_to_samples(seconds):
    return int(round(seconds * RATE))


class Ardour:
    """Runs Ardour's programs with HOME in the test folder and a time limit on each."""

    def __init__(self, home):
        self.home = home
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        self.env["HOME"] = home
        self.env["VST3_PATH"] = os.path.join(home, "vst3")
        # Without DISPLAY the framework inside the plug-in still tries ":0.0", and an X server there
        # that goes away (another program's, on a shared machine) ends the Ardour process. A name
        # that cannot be parsed keeps every process off X.
        self.env["DISPLAY"] = ":no-display"
        self.log = os.path.join(home, "ardour.log")
        self.ardour_lua = ARDOUR_LUA
        self.reruns = []

    def run(self, args, what, env=None):
        """Returns what the program printed."""
        started = time.monotonic()
        with open(self.log, "a") as log:
            begin = log.tell()
            log.write("\n=== %s: %s\n" % (what, " ".join(args)))
            log.flush()
            process = subprocess.Popen(args, env=env or self.env, stdout=log, stderr=subprocess.STDOUT,
                                       stdin=subprocess.DEVNULL, start_new_session=True)
            try:
                code = process.wait(timeout=ARDOUR_TIMEOUT_S)
            except subprocess.TimeoutExpired:
                # The whole process group: Ardour's helpers and the plug-ins' scanners with it.
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
                raise Failure("%s did not finish within %d s (log: %s)" % (what, ARDOUR_TIMEOUT_S, self.log))
            finally:
                try:
                    os.killpg(process.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        print("  %s: %.1f s" % (what, time.monotonic() - started))
        with open(self.log, errors="replace") as log:
            log.seek(begin)
            output = log.read()
        if code < 0:
            raise DiedBySignal("%s died by %s (log: %s)" % (what, signal_name(-code), self.log), -code, output)
        if code != 0:
            raise Failure("%s exited with code %d (log: %s)" % (what, code, self.log))
        return output

    def lua(self, script, command, folder, *args, what):
        """Runs the session tool's COMMAND on the session FOLDER. A run that dies by a signal after
        one of its exports started is taken for Ardour's own export fault and run again, after a
        pause, from the folder as it was before; a death before any export fails at once."""
        backup = folder + ".before-step"
        if os.path.exists(folder):
            shutil.copytree(folder, backup, symlinks=True)
        try:
            for attempt in range(1, STEP_ATTEMPTS + 1):
                try:
                    return self.run([self.ardour_lua, script, command, folder] + [str(a) for a in args], what)
                except DiedBySignal as e:
                    died = signal_name(e.signal_number)
                    if not EXPORT_STARTED.search(e.output):
                        raise Failure("%s died by %s before any export began, which is not Ardour's export "
                                      "fault (log: %s)" % (what, died, self.log))
                    if attempt == STEP_ATTEMPTS:
                        raise Failure("%s died by a signal after an export began in all %d attempts, the last "
                                      "by %s (log: %s)" % (what, STEP_ATTEMPTS, died, self.log))
                    self.note_rerun(what, died, attempt)
                shutil.rmtree(folder, ignore_errors=True)
                if os.path.exists(backup):
                    shutil.copytree(backup, folder, symlinks=True)
                time.sleep(RERUN_PAUSES_S[attempt - 1])
        finally:
            shutil.rmtree(backup, ignore_errors=True)

    def note_rerun(self, what, died, attempt):
        message = ("%s: the Ardour process died by %s after an export began (attempt %d of %d), taken for "
                   "Ardour 7.3's own export fault (its export path writes past the end of an export-channel "
                   "buffer and damages its heap, which crashes it later, often several times in a row); "
                   "running the step again in %g s from the session as it was before."
                   % (what, died, attempt, STEP_ATTEMPTS, RERUN_PAUSES_S[attempt - 1]))
        print("  RERUN " + message)
        with open(self.log, "a") as log:
            log.write("\n=== RERUN %s\n" % message)
        self.reruns.append(what)

    def reruns_text(self):
        """"N reruns" with the steps that were run again and how often."""
        counts = {}
        for what in self.reruns:
            counts[what] = counts.get(what, 0) + 1
        text = "%d rerun%s" % (len(self.reruns), "" if len(self.reruns) == 1 else "s")
        if counts:
            text += " (%s)" % ", ".join(w if n == 1 else "%s %d times" % (w, n) for w, n in counts.items())
        return text

    def scan(self, bundles):
        env = dict(self.env, LD_LIBRARY_PATH="/usr/lib/ardour7")
        self.run([ARDOUR_SCANNER, "-f", "-q"] + bundles, "vst3 scan", env)


def signal_name(number):
    try:
        return signal.Signals(number).name
    except ValueError:
        return "signal %d" % number


def install_bundle(source, folder):
    """Copies a bundle and dates its files an hour back: Ardour skips a plug-in whose files are
    not older than its cache entry."""
    target = os.path.join(folder, os.path.basename(source))
    shutil.copytree(source, target, symlinks=True)
    past = time.time() - 3600
    for root, _, files in os.walk(target):
        for name in files:
            os.utime(os.path.join(root, name), (past, past))
    return target


# Session and engine both run at 48 kHz, so the port resampler has nothing to do but add latency.
ARDOUR_CONFIG = """<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="port-resampler-quality" value="0"/>
  </Config>
</Ardour>
"""

LATENCY_LINE = re.compile(r"^TVR I/O latency (\S+): (\d+) samples", re.MULTILINE)


def export_latencies(output):
    """export name -> the session's I/O latency that the session tool printed before it."""
    return {name: int(samples) for name, samples in LATENCY_LINE.findall(output)}


def write_config(home):
    config = os.path.join(home, ".config", "ardour7")
    scripts = os.path.join(config, "scripts")
    exports = os.path.join(config, "export")
    os.makedirs(scripts)
    os.makedirs(exports)
    with open(os.path.join(config, "config"), "w") as f:
        f.write(ARDOUR_CONFIG)
    rows = ",\n".join("\t{ %d, 0x%02X, %d, %d }" % (seconds_to_samples(t), s, d1, d2) for t, s, d1, d2 in EVENTS)
    with open(os.path.join(scripts, "tvr_notes.lua"), "w") as f:
        f.write(NOTES_SCRIPT % rows)
    with open(os.path.join(exports, "tvr-test.preset"), "w") as f:
        f.write(EXPORT_PRESET)
    with open(os.path.join(exports, "tvr-test.format"), "w") as f:
        f.write(EXPORT_FORMAT)


# --- WAV ------------------------------------------------------------------------------------------

class Audio:
    def __init__(self, path):
        check(os.path.isfile(path), "no export at " + path)
        with wave.open(path) as w:
            check(w.getframerate() == RATE, "%s: rate %d" % (path, w.getframerate()))
            check(w.getsampwidth() == 4 and w.getnchannels() == 2, "%s: not 32-bit stereo" % path)
            self.frames = w.getnframes()
            self.data = w.readframes(self.frames)
        self.path = path
        self.samples = struct.unpack("<%di" % (len(self.data) // 4), self.data)

    def frame_peak(self, frame):
        return max(abs(self.samples[2 * frame]), abs(self.samples[2 * frame + 1]))

    def first_sound(self):
        for i in range(self.frames):
            if self.frame_peak(i) != 0:
                return i
        return None

    def last_sound(self):
        for i in range(self.frames - 1, -1, -1):
            if self.frame_peak(i) != 0:
                return i
        return None

    def peak(self, start=0, end=None):
        end = self.frames if end is None else end
        return max((self.frame_peak(i) for i in range(start, end)), default=0)


# --- Session file and plug-in state ---------------------------------------------------------------

JUCE_PRIVATE_DATA = b"JUCEPrivateData"


def find_vst3_chunk(root, plugin):
    for proc in root.iter("Processor"):
        if proc.get("type") == "vst3" and proc.get("name") == plugin:
            chunk = proc.find("vst3/chunk")
            check(chunk is not None, "no saved state for %s in the session" % plugin)
            return chunk
    raise Failure("no %s in the session" % plugin)


def split_preset(data):
    """Ardour keeps a VST3 state as a .vstpreset image: header, chunks, chunk list."""
    check(data[:4] == b"VST3", "the saved VST3 state is no preset image")
    class_id = data[8:40]
    (list_offset,) = struct.unpack_from("<q", data, 40)
    check(data[list_offset:list_offset + 4] == b"List", "preset image without chunk list")
    (count,) = struct.unpack_from("<i", data, list_offset + 4)
    chunks = []
    for i in range(count):
        cid, offset, size = struct.unpack_from("<4sqq", data, list_offset + 8 + 20 * i)
        chunks.append((cid, data[offset:offset + size]))
    return class_id, chunks


def join_preset(class_id, chunks):
    body = b""
    entries = []
    for cid, content in chunks:
        entries.append((cid, 48 + len(body), len(content)))
        body += content
    out = b"VST3" + struct.pack("<i", 1) + class_id + struct.pack("<q", 48 + len(body)) + body
    out += b"List" + struct.pack("<i", len(entries))
    for cid, offset, size in entries:
        out += struct.pack("<4sqq", cid, offset, size)
    return out


def split_component_state(comp):
    """The JUCE VST3 wrapper's component state: the processor's block, then its own private data
    (a zero, the data, its size, the marker)."""
    if not comp.endswith(JUCE_PRIVATE_DATA):
        return comp, b""
    end = len(comp) - len(JUCE_PRIVATE_DATA)
    (private_size,) = struct.unpack_from("<q", comp, end - 8)
    block_end = end - 8 - private_size - 8
    check(block_end >= 0, "corrupt private data in the component state")
    return comp[:block_end], comp[block_end:]


def processor_xml(block):
    """The processor's state block is JUCE's binary XML: "VC2!", a 32-bit size, the text."""
    check(block[:4] == b"VC2!", "the processor state is not binary XML")
    (size,) = struct.unpack_from("<I", block, 4)
    return ET.fromstring(block[8:8 + size].decode("utf-8"))


def read_session(path):
    tree = ET.parse(path)
    return tree, find_vst3_chunk(tree.getroot(), "TavroLune")


def processor_block(chunk):
    _, chunks = split_preset(base64.b64decode(chunk.text))
    comp = dict(chunks).get(b"Comp")
    check(comp is not None, "no component state for TavroLune in the session")
    return split_component_state(comp)[0]


def patch_session(path, tool, layout_path, work, env):
    """Replaces TavroLune's processor block in the saved session with the tool's, keeping the
    wrapper's own data and the controller's chunk as Ardour saved them."""
    tree, chunk = read_session(path)
    class_id, chunks = split_preset(base64.b64decode(chunk.text))
    comp = dict(chunks)[b"Comp"]
    block, private = split_component_state(comp)

    before = os.path.join(work, "state-before.bin")
    after = os.path.join(work, "state-rack.bin")
    with open(before, "wb") as f:
        f.write(block)
    started = time.monotonic()
    subprocess.run([tool, before, layout_path, after], check=True, timeout=ARDOUR_TIMEOUT_S,
                   stdin=subprocess.DEVNULL, env=env)
    print("  rack state tool: %.1f s" % (time.monotonic() - started))
    with open(after, "rb") as f:
        new_block = f.read()

    chunks = [(cid, new_block + private if cid == b"Comp" else content) for cid, content in chunks]
    chunk.text = base64.b64encode(join_preset(class_id, chunks)).decode("ascii")
    tree.write(path, encoding="UTF-8", xml_declaration=True)
    return processor_xml(new_block)


def juce_base64(text):
    """JUCE's own base-64 form of a memory block: the size, ".", then six bits a character, the
    lowest bits first."""
    size, _, chars = text.partition(".")
    alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
    value = 0
    for i, c in enumerate(chars):
        value |= alphabet.index(c) << (6 * i)
    return value.to_bytes((6 * len(chars) + 7) // 8, "little")[:int(size)]


# The fixture synths' parameters, in the order of their state.
FIXTURE_PARAMETERS = ["Level", "Waveform", "Expression"]


def fixture_parameters(hosted_state):
    """A fixture's parameters from the state TavroLune keeps for it: JUCE's VST3 host state (binary
    XML whose "IComponent" holds the component's bytes), the fixture's "TVRF", count, doubles."""
    host_state = processor_xml(juce_base64(hosted_state))
    component = juce_base64(host_state.find("IComponent").text)
    check(component[:4] == b"TVRF", "not a fixture state")
    (count,) = struct.unpack_from("<I", component, 4)
    values = struct.unpack_from("<%dd" % count, component, 8)
    return dict(zip(FIXTURE_PARAMETERS, values))


def parameters_of(state):
    return {p.get("id"): p.get("value") for p in state.findall("PARAM")}


def rack_of(state):
    """slot -> [(place, plug-in name, plug-in file, state text)]"""
    result = {}
    rack = state.find("RACK")
    check(rack is not None, "the state has no rack")
    for slot in rack.findall("SLOT"):
        places = []
        for node in slot:
            description = ET.fromstring(node.get("description"))
            places.append((node.tag, description.get("name"), description.get("file"), node.get("state")))
        if places:
            result[int(slot.get("index"))] = places
    return result


def compare_states(expected, actual):
    expected_params, actual_params = parameters_of(expected), parameters_of(actual)
    changed = sorted(k for k in expected_params if expected_params[k] != actual_params.get(k))
    check(not changed, "parameters that did not come back: %s" % ", ".join(
        "%s %s -> %s" % (k, expected_params[k], actual_params.get(k)) for k in changed))

    expected_curves, actual_curves = expected.find("CURVES"), actual.find("CURVES")
    check(actual_curves is not None and expected_curves.attrib == actual_curves.attrib,
          "the lane curves did not come back: %s" % (None if actual_curves is None else actual_curves.attrib))

    expected_rack, actual_rack = rack_of(expected), rack_of(actual)
    for slot, places in expected_rack.items():
        got = actual_rack.get(slot, [])
        check([p[:3] for p in got] == [p[:3] for p in places],
              "slot %d holds %s, expected %s" % (slot, [p[:2] for p in got], [p[:2] for p in places]))
        for (tag, name, _, state), (_, _, _, got_state) in zip(places, got):
            what = "slot %d %s %s" % (slot, tag.lower(), name)
            if name.startswith("Fixture"):
                # Expression follows controller 11, so it ends an export wherever the curves left it.
                wanted, came = fixture_parameters(state), fixture_parameters(got_state)
                wanted.pop("Expression", None)
                came.pop("Expression", None)
                check(wanted == came, "%s came back with %s, expected %s" % (what, came, wanted))
            else:
                check(state == got_state, "%s came back with another state" % what)
    check(sorted(actual_rack) == sorted(expected_rack), "the rack holds slots %s" % sorted(actual_rack))


def check_hosted_parameters(layout, state):
    """The hosted fixtures hold the parameter values that the rack layout gave them."""
    rack = rack_of(state)
    for slot in layout["slots"]:
        for place in ("instrument", "insert"):
            wanted = slot.get(place, {}).get("parameters")
            if not wanted:
                continue
            node = [p for p in rack.get(slot["index"], []) if p[0] == place.upper()]
            check(node, "slot %d has no %s" % (slot["index"], place))
            values = fixture_parameters(node[0][3])
            for name, value in wanted.items():
                # Hosted parameters are single precision.
                check(abs(values[name] - value) < 1e-6, "slot %d %s has %s %r, expected %r"
                      % (slot["index"], place, name, values[name], value))


# --- The test -------------------------------------------------------------------------------------

def run(args, ardour):
    home = ardour.home
    vst3 = os.path.join(home, "vst3")
    os.makedirs(vst3)
    plugin = install_bundle(args.plugin, vst3)
    fixtures = install_bundle(args.fixtures, vst3)
    expression = install_bundle(args.expression, vst3)
    write_config(home)
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "ardour_session.lua")

    ardour.scan([plugin, fixtures])

    # Ardour's own MIDI delivery: the fixture synth alone on the same performance.
    ref_dir = os.path.join(home, "reference")
    # Its saw starts every note at -1, so a note's first sample is its first non-zero one.
    ardour.lua(script, "create", ref_dir, "reference", "Fixture Synth", "Waveform=1", what="reference session")
    latencies = export_latencies(ardour.lua(script, "render", ref_dir, "reference", "Fixture Synth",
                                            EXPORT_SAMPLES, 0, "reference", what="reference export"))
    reference = Audio(os.path.join(ref_dir, "reference.wav"))
    first_note = seconds_to_samples(next(t for t, status, _, _ in EVENTS if status & 0xF0 == 0x90))
    ref_start = reference.first_sound()
    check(ref_start is not None, "the reference export is silent")
    print("  Ardour delivers MIDI %d samples after its position" % (ref_start - first_note))

    # The session: TavroLune set up through the host, then its rack through its saved state.
    session_dir = os.path.join(home, "session")
    assignments = ["%s=%r" % item for item in HOST_PARAMETERS.items()]
    ardour.lua(script, "create", session_dir, "e2e", "TavroLune", *assignments, what="session")
    layout = rack_layout(fixtures, expression)
    layout_path = os.path.join(home, "rack.json")
    with open(layout_path, "w") as f:
        json.dump(layout, f, indent=1)
    session_file = os.path.join(session_dir, "e2e.ardour")
    given = patch_session(session_file, args.tool, layout_path, home, ardour.env)
    check_hosted_parameters(layout, given)
    hosted = sum(len(places) for places in rack_of(given).values())

    latencies.update(export_latencies(ardour.lua(script, "render", session_dir, "e2e", "TavroLune", EXPORT_SAMPLES,
                                                 hosted, "first", "second", what="two exports")))
    latencies.update(export_latencies(ardour.lua(script, "render", session_dir, "e2e", "TavroLune", EXPORT_SAMPLES,
                                                 hosted, "reloaded", what="export after reload")))

    # Exports of different Ardour processes are comparable only when they ran with one latency.
    exports = ("reference", "first", "second", "reloaded")
    check(all(name in latencies for name in exports),
          "the session tool printed no I/O latency for %s" % ", ".join(n for n in exports if n not in latencies))
    check(len(set(latencies.values())) == 1,
          "the Ardour processes ran with different session I/O latencies (%s samples), so their exports "
          "cannot be compared" % ", ".join("%s %d" % (n, latencies[n]) for n in exports))
    print("  session I/O latency: %d samples in every export" % latencies["first"])

    first = Audio(os.path.join(session_dir, "first.wav"))
    start = first.first_sound()
    check(start is not None, "the export is silent")
    window = seconds_to_samples(WINDOW_S)
    check(start == ref_start + window,
          "the audio starts at sample %d, expected one window (%d) after the reference's %d"
          % (start, window, ref_start))
    print("  audio starts at %d = reference %d + window %d; peak %.3f"
          % (start, ref_start, window, first.peak() / 2 ** 31))

    # Every note of every slot has ended by here; what still sounds is the insert's reverb.
    dry_end = reference.last_sound() + window + seconds_to_samples(TIMING_VAR_MS / 1000) + 1
    tail = first.peak(dry_end + seconds_to_samples(0.05), min(first.frames, dry_end + seconds_to_samples(0.5)))
    check(tail > 0, "no reverb tail after the dry notes end at %d: ZamVerb did not play" % dry_end)
    print("  reverb tail after %d: peak %.5f" % (dry_end, tail / 2 ** 31))

    for name in ("second", "reloaded"):
        other = Audio(os.path.join(session_dir, name + ".wav"))
        check(other.data == first.data, "export '%s' differs from the first export" % name)
    print("  the second export and the export after reload are bit-identical to the first")

    _, chunk = read_session(session_file)
    compare_states(given, processor_xml(processor_block(chunk)))
    print("  after reload TavroLune saves the parameters, curves and hosted plug-ins it was given")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--plugin", required=True, help="the built TavroLune.vst3")
    parser.add_argument("--fixtures", required=True, help="the fixture module TvrFixtures.vst3")
    parser.add_argument("--expression", required=True, help="the fixture module TvrExpression.vst3")
    parser.add_argument("--tool", required=True, help="the tvr_rack_state program")
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    parser.add_argument("--ardour-lua", default=ARDOUR_LUA, help="the Lua session program (default: %(default)s)")
    args = parser.parse_args()

    for path in (ARDOUR_LUA, ARDOUR_SCANNER, ZAMVERB):
        if not os.path.exists(path):
            print("SKIPPED: %s is not installed" % path)
            return 77

    # The last line says how often a step was run again, on a pass as well as on a failure.
    started = time.monotonic()
    home = tempfile.mkdtemp(prefix="tvr-ardour-e2e-")
    ardour = Ardour(home)
    ardour.ardour_lua = args.ardour_lua
    failure = None
    try:
        run(args, ardour)
    except (Failure, subprocess.SubprocessError) as e:
        failure = e
        if os.path.exists(ardour.log):
            with open(ardour.log, errors="replace") as f:
                print("--- last lines of %s ---\n%s" % (ardour.log, "".join(f.readlines()[-40:])))
        args.keep = True
    finally:
        if args.keep:
            print("kept %s" % home)
        else:
            shutil.rmtree(home, ignore_errors=True)
    summary = "in %.1f s with %s" % (time.monotonic() - started, ardour.reruns_text())
    if failure:
        print("FAILED %s: %s" % (summary, failure))
        return 1
    print("passed " + summary)
    return 0


if __name__ == "__main__":
    sys.exit(main())
