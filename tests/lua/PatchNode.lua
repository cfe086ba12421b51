-- Sub-patch nodes from scripts: made by "NewPatchNode", ports that follow the
-- sub-patch's input and output nodes, voice numbers, and refused recursion.

local function fails(f, ...)
  local ok, err = pcall(f, ...)
  assert(not ok, "expected an error")
  return tostring(err)
end

local sub = NewAudioPatch()
local patch = NewAudioPatch()
local node = patch:NewPatchNode(sub)
assert(node:Alive() and node:GetVoice() == 0)
assert(#node:GetInputNames() == 0 and #node:GetOutputNames() == 0)
assert(node:GetHelpString() == "")

local subIn = sub:NewInput("level", 0)
local subOut = sub:NewOutput("result", 0)
subOut:GetInput("out"):Connect(subIn:GetOutput("in"))
assert(node:GetInputNames()[1] == "level")
assert(node:GetOutputNames()[1] == "result")

local second = patch:NewPatchNode(sub)
assert(second:GetVoice() == 1)
assert(second:GetInput("level"):Alive() and second:GetOutput("result"):Alive())

local port = node:GetInput("level")
port:SetFallback(0.75)
second:GetInput("level"):SetFallback(-0.5)
patch:TestProcess()
assert(node:GetOutput("result"):GetValue() == 0.75)
assert(second:GetOutput("result"):GetValue() == -0.5)
-- Inside the sub-patch each instance keeps its own values, under its voice.
for _, instance in ipairs({node, second}) do
  AudioVoicePush(instance:GetVoice())
  local want = instance == node and 0.75 or -0.5
  assert(subIn:GetOutput("in"):GetValue() == want)
  AudioVoicePop()
end

-- MIDI handed to an instance goes on to its sub-patch at the next block.
local note = NewMidiEvent()
note:SetType("NoteOn")
node:HandleMidiEvent(note)
patch:TestProcess()

subIn:SetName("gain")
assert(port:GetName() == "gain" and second:GetInput("gain"):Alive())
assert(not node:GetInput("level"):Alive())
patch:TestProcess()
assert(not node:IsPolyphonic())
assert(patch:PrintDot():find("<gain> gain"))

-- A patch never runs itself, however deep.
assert(fails(sub.NewPatchNode, sub, patch):find("cannot run itself"))
assert(fails(patch.NewPatchNode, patch, patch):find("cannot run itself"))
assert(fails(patch.NewPatchNode, patch, node))  -- not a patch

-- Removing the sub-patch's input node takes the port away.
sub:RemoveNode(subIn)
assert(#node:GetInputNames() == 0 and #second:GetInputNames() == 0)
patch:TestProcess()
assert(not port:Alive())
assert(node:GetOutput("result"):Alive())

RunTest("testPatchNode")

patch = nil
collectgarbage()
collectgarbage()
assert(not node:Alive() and not second:Alive())
