-- The node registry as scripts see it: GetNodeNames lists the registered
-- type names in ascending byte order (capitals first, "Sample" before
-- "Sample & Hold" before "Seq"), each once, and only names of the system's
-- node types. Types still being built are simply absent; the ones listed in
-- `built` must be there.

local all = {
  "ADSR", "Add", "Bezier", "Crossfade", "Degrade", "Delay", "Distortion", "Div",
  "EnvFollow", "Filter", "HighPass", "LessThan", "LowPass", "MidiCC", "MidiNote",
  "Mixer4x1", "Mod", "Mult", "Noise", "Notes", "OctaveUp", "Osc", "PitchShift",
  "PitchTrack", "PolySpline", "PolyToMono", "Random", "Range", "Reverb", "Sample",
  "Sample & Hold", "Seq", "Seq16", "Sin", "Spline", "Sub", "Thru", "Time", "Timer",
  "Waveform", "ZeroCross",
}
assert(#all == 41)
local position = {}
for i, name in ipairs(all) do position[name] = i end

local built = {"Add", "Div", "LessThan", "Mod", "Mult", "Osc", "PolyToMono", "Range",
               "Sin", "Sub", "Thru", "Timer",
               "Delay", "Filter", "HighPass", "LowPass",
               "PolySpline", "MidiCC", "MidiNote", "Sample", "Spline", "Notes",
               "EnvFollow", "PitchTrack", "ZeroCross",
               "OctaveUp", "PitchShift", "Reverb",
               "Bezier", "Crossfade", "Degrade", "Distortion", "Mixer4x1",
               "Noise", "Random", "Sample & Hold", "Seq", "Seq16", "Time"}

local names = GetNodeNames()
local listed = {}
local last = 0
for i, name in ipairs(names) do
  local at = position[name]
  assert(at, "not a node type of the system: '" .. name .. "'")
  assert(at > last, "'" .. name .. "' is out of order or listed twice")
  last = at
  listed[name] = true
end
for _, name in ipairs(built) do assert(listed[name], name .. " is not registered") end

-- Every registered type has one line of help for the people choosing it; a
-- name not registered has none.
for _, name in ipairs(names) do
  local help = GetNodeHelp(name)
  assert(type(help) == "string" and #help > 10 and #help <= 90 and not help:find("[\r\n]"), name .. ": " .. help)
end
assert(GetNodeHelp("Nothing") == "" and GetNodeHelp("osc") == "")

-- Lookups by name are exact: case, spaces and punctuation count.
local patch = NewAudioPatch()
assert(patch:NewNode("Add"):GetOutputNames()[1] == "sum")
for _, wrong in ipairs({"add", "ADD", " Add", "Add ", "SampleHold", "Sample&Hold", ""}) do
  assert(patch:NewNode(wrong) == nil, wrong)
end
assert(patch:NewNode("Sample & Hold"))

-- Ports as scripts see them: an output built between inputs is listed with
-- the outputs.
local function same(a, b)
  if #a ~= #b then return false end
  for i = 1, #a do if a[i] ~= b[i] then return false end end
  return true
end
local bezier = patch:NewNode("Bezier")
assert(same(bezier:GetInputNames(), {"in", "c0", "c1", "c2"}))
assert(same(bezier:GetOutputNames(), {"out"}))
assert(patch:NewNode("Mixer4x1"):GetHelpString() == "Mixes four channels down to one")
print("NodeNames.lua: " .. #names .. " of " .. #all .. " node types registered")
