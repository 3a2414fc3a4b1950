-- Ardour 7 session tool for the end-to-end test (run by ardour_e2e.py through ardour7-lua).
--
--   ardour_session.lua create DIR NAME PLUGIN [PARAMETER=VALUE ...]
--       A new session with one MIDI track: the "TVR Test Notes" generator, then the VST3 plug-in
--       PLUGIN with the given parameters (by name, normalised values); saved and closed.
--   ardour_session.lua render DIR NAME PLUGIN SAMPLES NODES EXPORT [EXPORT ...]
--       Opens the session, waits until the plug-in's saved state names NODES hosted plug-ins
--       (skipped when NODES is 0), exports samples 0..SAMPLES to DIR/EXPORT.wav for each EXPORT,
--       then saves and closes the session.
--
-- Before each export it prints "TVR export started: EXPORT", so that a driver can tell a death in
-- Ardour's export path (which damages Ardour's heap now and then) from one before any export ran,
-- and the session's I/O latency, which shifts where the transport-locked notes land in the export:
-- "TVR I/O latency EXPORT: N samples (output N, input N)". Both lines are flushed at once: the
-- output goes to a file, and a process that dies by a signal loses what it has not flushed.
--
-- Any failure ends the script with an error, which ardour7-lua reports with a non-zero exit code.

local exportPreset = "5e8b2f1a-7c3d-4e6f-9a0b-1c2d3e4f5a6b"
local rackWaitSeconds = 30
local cycleWaitSeconds = 30

local function fail (message)
	error ("ardour_session.lua: " .. message, 0)
end

-- Waits until the engine has run COUNT more process cycles: what was handed to the plug-ins
-- (parameter changes, a new hosted plug-in) has then reached their audio side.
local function wait_cycles (count)
	local engine = Session:engine ()
	local target = engine:processed_samples () + count * Session:get_block_size ()
	local waited = 0
	while engine:processed_samples () < target do
		if waited >= cycleWaitSeconds then fail ("the engine ran no cycles for " .. cycleWaitSeconds .. " s") end
		sleep (0.01)
		waited = waited + 0.01
	end
end

local function save ()
	Session:save_state ("", false, false, false, false, false)
end

local function named_plugin (track, name)
	local i = 0
	while true do
		local proc = track:nth_plugin (i)
		if proc:isnil () then fail ("no plug-in named " .. name .. " on the track") end
		if proc:display_name () == name then return proc end
		i = i + 1
	end
end

local function first_midi_track ()
	for route in Session:get_routes ():iter () do
		local track = route:to_track ()
		if not track:isnil () and not track:to_midi_track ():isnil () then return track end
	end
	fail ("the session has no MIDI track")
end

local function set_parameter (proc, assignment)
	local name, value = assignment:match ("^(.-)=([^=]+)$")
	if not name then fail ("bad parameter assignment " .. assignment) end
	local plugin = proc:to_insert ():plugin (0)
	for j = 0, plugin:parameter_count () - 1 do
		if plugin:parameter_label (j) == name then
			if not ARDOUR.LuaAPI.set_processor_param (proc, j, tonumber (value)) then
				fail ("cannot set " .. name)
			end
			return
		end
	end
	fail ("the plug-in has no parameter " .. name)
end

-- Ardour stores a VST3 plug-in's state as base-64 text in the session file.
local function base64_decode (text)
	local alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
	local values = {}
	for i = 1, #alphabet do values[alphabet:byte (i)] = i - 1 end
	local out, bits, count = {}, 0, 0
	for i = 1, #text do
		local v = values[text:byte (i)]
		if v then
			bits = (bits << 6) | v
			count = count + 6
			if count >= 8 then
				count = count - 8
				out[#out + 1] = string.char ((bits >> count) & 0xFF)
			end
		end
	end
	return table.concat (out)
end

-- The number of hosted plug-ins (INSTRUMENT and INSERT nodes) in the state that the plug-in
-- named PLUGIN writes when the session is saved as a snapshot now.
local function hosted_count (dir, plugin)
	Session:save_state ("tvr-probe", false, false, false, false, false)
	local file = io.open (dir .. "/tvr-probe.ardour", "rb")
	if not file then fail ("no probe snapshot") end
	local text = file:read ("a")
	file:close ()
	local start = text:find ('<Processor[^>]- name="' .. plugin .. '"')
	if not start then fail ("no processor " .. plugin .. " in the probe snapshot") end
	local chunk = text:match ("<chunk>([^<]*)</chunk>", start)
	if not chunk then return 0 end
	local state = base64_decode (chunk)
	local _, instruments = state:gsub ("<INSTRUMENT ", "")
	local _, inserts = state:gsub ("<INSERT ", "")
	return instruments + inserts
end

local function export (dir, name, samples)
	print ("TVR export started: " .. name)
	print (string.format ("TVR I/O latency %s: %d samples (output %d, input %d)", name, Session:io_latency (),
		Session:worst_output_latency (), Session:worst_input_latency ()))
	io.stdout:flush ()
	local e = Session:simple_export ()
	e:set_name (name)
	e:set_folder (dir)
	e:set_range (0, samples)
	if not e:set_preset (exportPreset) then fail ("export preset not found") end
	if not e:run_export () then fail ("export " .. name .. " failed") end
end

local command, dir, name, plugin = arg[1], arg[2], arg[3], arg[4]

if command == "create" then
	if not create_session (dir, name, 48000) then fail ("cannot create the session") end
	local tracks = Session:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
		ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2), true, ARDOUR.PluginInfo (), nil, nil, 1, "Notes",
		ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
	if tracks:size () ~= 1 then fail ("cannot create the MIDI track") end
	local track = tracks:front ()

	local notes = ARDOUR.LuaAPI.new_luaproc (Session, "TVR Test Notes")
	if notes:isnil () then fail ("no note generator script") end
	track:add_processor_by_index (notes, 0, nil, true)

	local proc = ARDOUR.LuaAPI.new_plugin (Session, plugin, ARDOUR.PluginType.VST3, "")
	if proc:isnil () then fail ("Ardour does not know the VST3 plug-in " .. plugin) end
	track:add_processor_by_index (proc, 1, nil, true)
	proc = named_plugin (track, plugin)

	for i = 5, #arg do set_parameter (proc, arg[i]) end

	-- Parameter changes reach the plug-in with the engine's next cycle; until then a save can miss them.
	wait_cycles (4)
	save ()
	close_session ()

elseif command == "render" then
	local samples, nodes = tonumber (arg[5]), tonumber (arg[6])
	if not load_session (dir, name) then fail ("cannot load the session") end
	named_plugin (first_midi_track (), plugin)

	if nodes > 0 then
		local waited = 0
		while hosted_count (dir, plugin) < nodes do
			if waited >= rackWaitSeconds then fail ("the rack did not load within " .. rackWaitSeconds .. " s") end
			sleep (0.1)
			waited = waited + 0.1
		end
		-- A hosted plug-in gets its saved state right after it arrives in its slot.
		wait_cycles (4)
	end

	for i = 7, #arg do export (dir, arg[i], samples) end
	save ()
	close_session ()

else
	fail ("unknown command " .. tostring (command))
end
