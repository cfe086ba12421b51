-- Hosted units from scripts (run with the kit's test units registered): the
-- names, a node per unit, its state as a string, and hostile calls that
-- must be Lua errors.

local function fails(f, ...)
  local ok, message = pcall(f, ...)
  assert(not ok, "expected an error")
  return tostring(message)
end

-- Names: kit units first within each type; the system's own never.
local names = GetAUNames()
local index = {}
for i, name in ipairs(names) do
  assert(type(name) == "string")
  index[name] = index[name] or i
  assert(name ~= "Quillmore: Velbrin")
end
assert(index["Velbrin Test: Gain"] < index["Velbrin Test: Ring"])
assert(index["Velbrin Test: Ring"] < index["Velbrin Test: Tone"])
assert(index["Velbrin Test: Tone"] < index["Velbrin Test: Hum"])

local patch = NewAudioPatch()
local gain = NewAudioAUNode(patch, "Velbrin Test: Gain")
assert(gain:IsValid())
local inputs = gain:GetInputNames()
assert(#inputs == 2 and inputs[1] == "Input 0" and inputs[2] == "Input 1")
assert(gain:GetOutputNames()[2] == "Output 1")

-- The node is in the patch: a block renders the unit once.
gain:GetInput("Input 0"):SetFallback(0.5)
patch:TestProcess()
local log = GetTestUnitLog(gain)
assert(#log == 1 and log[1] == "render 0 1", log[1])
assert(math.abs(gain:GetOutput("Output 0"):GetValue() - 0.25) < 1e-6)

-- State is a string of bytes; it restores on another node of the unit.
local state = gain:GetState()
assert(type(state) == "string" and #state > 0)
local other = NewAudioAUNode(patch, "Velbrin Test: Gain")
other:RestoreState(state)
assert(other:GetState() == state)
other:RestoreState("not a state")      -- refused, printed, kept
other:RestoreState("")
other:RestoreState(12)                 -- a number is read as its text
assert(other:GetState() == state)
fails(other.RestoreState, other, {})
fails(other.RestoreState, other)

-- A unit that is not found: an invalid node, added all the same.
local missing = NewAudioAUNode(patch, "velbrin test: gain")
assert(not missing:IsValid())
assert(missing:GetState() == "")
missing:RestoreState(state)
missing:ShowView()
assert(#missing:GetInputNames() == 2 and #missing:GetOutputNames() == 2)
assert(not NewAudioAUNode(patch, "Quillmore: Velbrin"):IsValid())

-- Bad arguments are Lua errors.
fails(NewAudioAUNode, patch)
fails(NewAudioAUNode, nil, "Velbrin Test: Gain")
fails(NewAudioAUNode, "patch", "Velbrin Test: Gain")
fails(gain.IsValid, patch)

-- A node whose patch is gone: its methods raise errors, never end the process.
local doomed = NewAudioPatch()
local lost = NewAudioAUNode(doomed, "Velbrin Test: Tone")
assert(lost:IsValid())
doomed = nil
collectgarbage()
collectgarbage()
local message = fails(lost.IsValid, lost)
assert(message:find("AudioAUNode object is gone"), message)
fails(lost.GetState, lost)
fails(lost.RestoreState, lost, state)
fails(lost.ShowView, lost)
fails(GetTestUnitLog, lost)
