-- Plays an AIFF or AIFF-C file through a "Sample" node, restarted every
-- `period` seconds by a clock made of existing nodes, on both output
-- channels.
--
--   velbrin-render --seconds 6 sample-demo.lua out.wav sound.aiff [period]
--
-- The file is read at once with ReadAiff and handed to the node with
-- LoadSample, so an offline render is the same every time (LoadFile would
-- read it on a thread of its own while the render runs). The node plays the
-- file's first channel, one value per frame, with no rate conversion.

local path = arg and arg[1]
assert(path, "usage: velbrin-render --seconds S sample-demo.lua out.wav sound.aiff [period]")
local period = tonumber(arg[2] or "1.5")
assert(period and period > 0, "the period must be a positive number of seconds")

local samples, channels, failure = ReadAiff(path)
assert(channels > 0, failure)

-- The first channel of the interleaved values.
local mono = {}
for i = 1, #samples, channels do mono[#mono + 1] = samples[i] end

local patch = NewAudioPatch()
local sample = NewAudioSampleNode(patch)
sample:LoadSample(mono)

-- The clock: 1 during the first half of every period, 0 during the second,
-- so the trigger rises at 0, period, 2 period, ...
local timer = patch:NewNode("Timer")
local phase = patch:NewNode("Mod")
phase:GetInput("a"):Connect(timer:GetOutput("time"))
phase:GetInput("b"):SetFallback(period)
local clock = patch:NewNode("LessThan")
clock:GetInput("a"):Connect(phase:GetOutput("remainder"))
clock:GetInput("b"):SetFallback(period / 2)
sample:GetInput("trigger"):Connect(clock:GetOutput("less"))

for channel, name in ipairs({"Left", "Right"}) do
  patch:NewOutput(name, channel - 1):GetInput("out"):Connect(sample:GetOutput("out"))
end

print(string.format("sample-demo: %s, %d channel(s), %d frames, restarted every %g s",
                    path, channels, #mono, period))
engine:SetPatch(patch)
