ardour {
	["type"]    = "dsp",
	name        = "Ovra Test Signal",
	category    = "Utility",
	license     = "MIT",
	author      = "Ovra",
	description = [[The stereo test signal of wavtool.py make (clicks, noise bursts and a chirp, different on the left and the right), computed the same way and so sample for sample the same once stored as 32-bit floats. Silent until the session records; from the first recording cycle on, Lead-in frames of silence, then the signal, then silence again.]]
}

function dsp_ioconfig ()
	return { { audio_in = 2, audio_out = 2 } }
end

function dsp_params ()
	return {
		{ ["type"] = "input", name = "Seconds", min = 0, max = 60, default = 3 },
		{ ["type"] = "input", name = "Lead-in", min = 0, max = 441000, default = 0, integer = true },
	}
end

local rate = 44100
local pos = 0
local seed = 12345

function dsp_init (r)
	rate = r
end

-- One frame of wavtool.py make; the noise generator advances on every frame.
local function frame (i, seconds)
	seed = (seed * 1103515245 + 12345) & 0x7fffffff
	local noise = seed / 0x7fffffff - 0.5
	local t = i / rate
	local burst = ((i // 4410) % 5 == 1) and 0.4 * noise or 0.0
	local chirp = (t > seconds / 2) and 0.3 * math.sin (2 * math.pi * (200 + 400 * t) * t) or 0.0
	local click = (i % 11025 == 0) and 0.9 or 0.0
	local left = click + burst + chirp
	local right = 0.5 * burst - chirp + ((i % 7350 == 100) and 0.7 or 0.0)
	return left, right
end

function dsp_run (ins, outs, n_samples)
	local l = outs[1]:array ()
	local r = outs[2]:array ()
	if not Session:actively_recording () then
		pos = 0
		seed = 12345
		for k = 1, n_samples do l[k] = 0; r[k] = 0 end
		return
	end
	local ctrl = CtrlPorts:array ()
	local seconds = ctrl[1]
	local lead = math.floor (ctrl[2])
	local frames = math.floor (seconds * rate)
	for k = 1, n_samples do
		local i = pos - lead
		if i >= 0 and i < frames then
			l[k], r[k] = frame (i, seconds)
		else
			l[k] = 0; r[k] = 0
		end
		pos = pos + 1
	end
end
