-- Presses key 60 in the first cycle of every transport roll and holds it (Ardour itself releases
-- it at the stop); passes its input on.
ardour { ["type"] = "dsp", name = "R7QX key feeder", license = "GPL-3.0-or-later",
         description = "Holds key 60 while the transport rolls" }

local rolling = false

function dsp_ioconfig () return { { midi_in = 1, midi_out = 1, audio_in = 0, audio_out = 0 } } end

function dsp_run (_, _, n_samples)
	local i = 1
	for _, b in pairs (midiin) do
		midiout[i] = b
		i = i + 1
	end
	local now = Session:transport_rolling ()
	if now and not rolling then
		midiout[i] = { time = 1, data = { 0x90, 60, 100 } }
	end
	rolling = now
end
