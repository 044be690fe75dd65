ardour {
	["type"]    = "dsp",
	name        = "Ovra Frame Counter",
	category    = "Utility",
	license     = "MIT",
	author      = "Ovra",
	description = [[Passes stereo audio through unchanged and counts the frames it runs, from its first run on: shared memory holds 1 once a frame that is not silent has passed, the number of frames before that frame, and the frames run in all. Placed straight before a plug-in, it runs in exactly the cycles the plug-in runs; when a session loads, both start in the same cycle.]]
}

function dsp_ioconfig ()
	return { { audio_in = 2, audio_out = 2 } }
end

local frames = 0
local found = false

function dsp_init (rate)
	self:shmem ():allocate (3)
	self:shmem ():clear ()
end

function dsp_run (ins, outs, n_samples)
	if not found then
		local l = ins[1]:array ()
		local r = ins[2]:array ()
		for k = 1, n_samples do
			if l[k] ~= 0 or r[k] ~= 0 then
				found = true
				self:shmem ():atomic_set_int (1, frames + k - 1)
				self:shmem ():atomic_set_int (0, 1)
				break
			end
		end
	end
	for c = 1, 2 do
		if ins[c] ~= outs[c] then
			ARDOUR.DSP.copy_vector (outs[c], ins[c], n_samples)
		end
	end
	frames = frames + n_samples
	self:shmem ():atomic_set_int (2, frames)
end
