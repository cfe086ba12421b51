-- The bundled demo patch: an A major chord of three oscillators, each with a
-- waveform of its own, mixed, given a slow tremolo and a linear fade over
-- three seconds, and sent to the first two output channels.
--
--   velbrin-render --seconds 3 demo.lua demo.wav
--
-- Any script given to velbrin-render works the same way: build a patch with
-- NewAudioPatch, NewNode and NewOutput, connect the ports, and hand the patch
-- to the global `engine`.

local patch = NewAudioPatch()

local function node(name)
  local n = patch:NewNode(name)
  assert(n, "no node type named " .. name)
  return n
end

-- out = a <op> b for two outputs, or an output and a number.
local function op(name, a, b)
  local n = node(name)
  for port, value in pairs({a = a, b = b}) do
    if type(value) == "number" then
      n:GetInput(port):SetFallback(value)
    else
      n:GetInput(port):Connect(value)
    end
  end
  return n:GetOutput(n:GetOutputNames()[1])
end

-- waveform: 0 sine, 1.5 square, 2.5 triangle, 4 sawtooth
local function osc(pitch, waveform, amplitude, cents)
  local o = node("Osc")
  o:GetInput("pitch"):SetFallback(pitch)
  o:GetInput("waveform"):SetFallback(waveform)
  o:GetInput("amplitude"):SetFallback(amplitude)
  o:GetInput("cents"):SetFallback(cents or 0)
  return o:GetOutput("out")
end

-- A3, C#4 and E4: triangle root, sine third, a slightly detuned sawtooth fifth.
local chord = op("Add", op("Add", osc(220.0, 2.5, 0.3), osc(277.18, 0, 0.25)),
                 osc(329.63, 4, 0.12, 3))

-- Tremolo: 0.85 + 0.15 sin(2 pi 5 t).
local tremolo = op("Add", osc(5.0, 0, 0.15), 0.85)

-- Fade: 1 - t / 3 held to [0, 1], t the seconds since the patch started.
local timer = node("Timer")
local fade = node("Range")
fade:GetInput("input"):Connect(op("Add", op("Mult", timer:GetOutput("time"), -1 / 3), 1))
fade:GetInput("min"):SetFallback(0)
fade:GetInput("max"):SetFallback(1)

local mix = op("Mult", op("Mult", chord, tremolo), fade:GetOutput("output"))

for channel, name in ipairs({"Left", "Right"}) do
  patch:NewOutput(name, channel - 1):GetInput("out"):Connect(mix)
end

engine:SetPatch(patch)
