-- Keeps every MIDI event that reaches it, with the cycle it came in, in a ring in shared memory
-- that the session script reads (a DSP script has no file or console access), and passes
-- everything on. Layout (ints): [0] events written so far, then per event: cycle number,
-- transport sample at the cycle start, frame in the cycle, status, note, velocity.
ardour { ["type"] = "dsp", name = "R7QX MIDI logger", license = "GPL-3.0-or-later",
         description = "MIDI events to shared memory" }

local kEvents = 16384
local kFields = 6
local cycle = 0

function dsp_ioconfig () return { { midi_in = 1, midi_out = 1, audio_in = -1, audio_out = -1 } } end

function dsp_init (rate)
	self:shmem():allocate(1 + kEvents * kFields)
	self:shmem():clear()
end

function dsp_configure (ins, outs) n_out = outs end

function dsp_runmap (bufs, in_map, out_map, n_samples, offset)
	ARDOUR.DSP.process_map (bufs, n_out, in_map, out_map, n_samples, offset)
	cycle = cycle + 1
	local ib = in_map:get (ARDOUR.DataType ("midi"), 0)
	if ib == ARDOUR.ChanMapping.Invalid then return end
	local shm = self:shmem()
	local ring = shm:to_int(1):array()
	local count = shm:atomic_get_int(0)
	local start = Session:transport_sample ()
	for _, e in pairs (bufs:get_midi (ib):table ()) do
		local d = e:buffer ():array ()
		local base = (count % kEvents) * kFields
		ring[base + 1] = cycle
		ring[base + 2] = start
		ring[base + 3] = e:time ()
		ring[base + 4] = d[1]
		ring[base + 5] = d[2] or 0
		ring[base + 6] = d[3] or 0
		count = count + 1
	end
	shm:atomic_set_int(0, count)
end
