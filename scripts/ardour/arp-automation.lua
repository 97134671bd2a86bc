-- Headless Ardour check of the plug-in's MIDI output in "Arp" mode under sequencer automation,
-- transport stops with a key held, and an export. Run it through run-arp-check.sh, which gives
-- Ardour a private home with the bundle scanned, the two helper DSP scripts and the "Arp" preset:
--
--   scripts/ardour/run-arp-check.sh [folder holding R7QX.vst3] [output folder]
--
-- Environment: R7QX_SESSION_DIR (a new, empty folder; default /tmp/r7qx-ardour-arp),
-- R7QX_SECONDS (transport run, default 20), R7QX_AUTOMATE (1: automate "Pattern Trigger",
-- "Gate" and "SeqSpeed Select" every 0.25 s; 0: none), R7QX_STOPS (transport stops with the
-- key held, default 3), R7QX_LOGGER_AT (the logger's processor index, default 2: right after the
-- plug-in; 1 puts it before the plug-in, to see what the plug-in is given).
--
-- A MIDI track holds, in order: a key feeder (presses key 60 as each roll starts and
-- holds it), R7QX, and a MIDI logger; every event leaving the plug-in is printed as
--   MIDIOUT <cycle number> <transport sample> <frame in cycle> <status> <note> <velocity>
-- The backend's own complaints ("it's too late for this event") appear on stderr. The two DSP
-- scripts must be in Ardour's script folder (run-arp-check.sh puts them there).

local dir = os.getenv("R7QX_SESSION_DIR") or "/tmp/r7qx-ardour-arp"
local seconds = tonumber(os.getenv("R7QX_SECONDS") or "20")
local automate = (os.getenv("R7QX_AUTOMATE") or "1") ~= "0"
local stops = tonumber(os.getenv("R7QX_STOPS") or "3")
local rate = 48000

local backend = AudioEngine:set_backend("None (Dummy)", "", "")
assert(backend, "no Dummy backend")
backend:set_buffer_size(1024)
backend:set_sample_rate(rate)

local s = create_session(dir, "arp", rate)
assert(s, "cannot create the session in " .. dir)
print("BLOCK", Session:get_block_size(), "RATE", Session:nominal_sample_rate())

-- The plug-in, found by name among the scanned VST3 plug-ins.
local info = nil
for p in ARDOUR.LuaAPI.list_plugins():iter() do
	if p.name == "R7QX" and p.type == ARDOUR.PluginType.VST3 then
		info = p
	end
end
assert(info, "R7QX not found: set VST3_PATH to the folder that holds R7QX.vst3")

local tl = Session:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
                                  ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
                                  false, info, nil, nil, 1, "Arp",
                                  ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
local track = tl:front()
assert(not track:isnil())

local feeder = ARDOUR.LuaAPI.new_luaproc(Session, "R7QX key feeder")
local synth = track:the_instrument()
local logger = ARDOUR.LuaAPI.new_luaproc(Session, "R7QX MIDI logger")
assert(not feeder:isnil(), "feeder")
assert(not synth:isnil(), "no instrument on the track")
assert(not logger:isnil(), "logger")
track:add_processor_by_index(feeder, 0, nil, true)
track:add_processor_by_index(logger, tonumber(os.getenv("R7QX_LOGGER_AT") or "2"), nil, true)
feeder:activate()
logger:activate()
for i = 0, 8 do
	local p = track:nth_processor(i)
	if p:isnil() then break end
	print("PROCESSOR", i, p:display_name())
end

-- How Ardour wired the plug-in (its MIDI output must reach the logger).
do
	local ins = synth:to_insert()
	local function cc(c) return string.format("audio %d midi %d", c:n_audio(), c:n_midi()) end
	print("SYNTH natural out", cc(ins:natural_output_streams()), "out", cc(ins:output_streams()),
	      "natural in", cc(ins:natural_input_streams()), "in", cc(ins:input_streams()))
	print("SYNTH out map", ins:output_map(0):count():n_midi(), ins:output_map(0):get(ARDOUR.DataType("midi"), 0))
end

-- Parameters by title.
local function param_index(title)
	local pi = synth:to_insert():plugin(0)
	for i = 0, pi:parameter_count() - 1 do
		local ok, n = false, 0
		n, ok = pi:nth_parameter(i, ok)
		if ok and pi:parameter_label(n) == title then return n end
	end
	return nil
end

local sync = param_index("SyncType")
assert(sync, "no SyncType")
-- "Arp": "SyncType" is read-only for Ardour, so it comes with a factory sequence preset.
do
	local plugin = synth:to_insert():plugin(0)
	local preset = plugin:preset_by_label("Acid Line")
	assert(preset, "no preset \"Acid Line\" (run-arp-check.sh installs it)")
	assert(plugin:load_preset(preset), "cannot load \"Acid Line\"")
	local _, t = plugin:get_parameter_descriptor(sync, ARDOUR.ParameterDescriptor())
	print("SYNCTYPE", ARDOUR.LuaAPI.get_processor_param(synth, sync), "of", t[2].lower, t[2].upper)
end

if automate then
	for k, title in ipairs({ "Pattern Trigger", "Gate", "SeqSpeed Select" }) do
		local index = param_index(title)
		assert(index, "no parameter " .. title)
		local al, cl, pd = ARDOUR.LuaAPI.plugin_automation(synth, index)
		assert(not al:isnil(), "not automatable: " .. title)
		local ac = synth:to_automatable():automation_control(
			Evoral.Parameter(ARDOUR.AutomationType.PluginAutomation, 0, index), false)
		assert(not ac:isnil(), "no control for " .. title)
		ac:set_automation_state(ARDOUR.AutoState.Play)
		-- Points every 0.25 s (normalized: patterns 0..3, gate 0..0.9, every speed).
		for i = 0, seconds * 4 do
			local v
			if title == "Pattern Trigger" then v = ((i + k) % 4) / 31
			elseif title == "Gate" then v = ((i * 7) % 10) / 10
			else v = ((i * 3) % 7) / 6 end
			cl:add(Temporal.timepos_t(i * rate / 4), pd.lower + v * (pd.upper - pd.lower), false, false)
		end
	end
end

Session:save_state("")

-- The logger's ring, printed as it fills.
local kEvents, kFields = 16384, 6
local shm = logger:to_insert():plugin(0):to_luaproc():shmem()
local printed = 0
local function drain()
	local count = shm:atomic_get_int(0)
	local ring = shm:to_int(1):array()
	if count - printed > kEvents then
		print("LOST", count - printed - kEvents)
		printed = count - kEvents
	end
	while printed < count do
		local b = (printed % kEvents) * kFields
		print(string.format("MIDIOUT %d %d %d %d %d %d", ring[b + 1], ring[b + 2], ring[b + 3],
		                    ring[b + 4], ring[b + 5], ring[b + 6]))
		printed = printed + 1
	end
end

-- Run, with transport stops (the key stays held).
local function run_for(sec)
	local target = Session:transport_sample() + sec * rate
	while Session:transport_sample() < target do
		ARDOUR.LuaAPI.usleep(20000)
		drain()
	end
end
local legs = stops + 1
for leg = 1, legs do
	print("ROLL", Session:transport_sample())
	Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
	run_for(seconds / legs + 0.021 * leg) -- stops at different places in the steps
	print("STOP", Session:transport_sample())
	Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
	ARDOUR.LuaAPI.usleep(300000)
	drain()
end
print("DONE")
Session:save_state("")

-- Export the whole run (faster than real time: the plug-in is driven by the export's cycles),
-- then the backend's log holds what the export's process calls gave it too.
do
	local wav = "75969a1c-3133-4694-864b-a1fa50e43348" -- "WAV @ session-rate"
	local e = Session:simple_export()
	e:set_folder(dir)
	e:set_name("arp-export")
	e:set_range(0, Session:transport_sample())
	if e:set_preset(os.getenv("R7QX_EXPORT_PRESET") or wav) and e:check_outputs() then
		print("EXPORT", e:run_export() and "done" or "failed")
	else
		print("EXPORT skipped (no preset or outputs)")
	end
	drain()
end
close_session()
