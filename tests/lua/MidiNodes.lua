-- The MIDI-driven nodes from scripts: "MidiNote" modes by name, the nodes
-- played through a sub-patch node (whose block runs its patch's full
-- polyphonic pass), and argument errors.

local function fails(f, ...)
  local ok, err = pcall(f, ...)
  assert(not ok, "expected an error")
  return tostring(err)
end

local sub = NewAudioPatch()
local outer = NewAudioPatch()
local instance = outer:NewPatchNode(sub)
local notes = NewAudioMidiNoteNode(sub)
local cc = NewAudioMidiCCNode(sub)
local trigger = NewAudioTriggerNode(sub)
assert(getmetatable(notes) == AudioMidiNoteNode and getmetatable(cc) == AudioMidiCCNode)
assert(getmetatable(trigger) == AudioTriggerNode)
assert(notes:GetOutputNames()[1] == "pitch" and notes:GetOutputNames()[2] == "velocity")
assert(cc:GetOutputNames()[1] == "value" and trigger:GetOutputNames()[1] == "trigger")
assert(#notes:GetInputNames() == 0)

-- Modes by their exact names; "poly" is not one.
assert(not notes:IsPolyphonic())
notes:SetMode("poly")
outer:TestProcess()
assert(not notes:IsPolyphonic())
notes:SetMode("Poly")
assert(notes:IsPolyphonic())
notes:SetMode("Mono")
assert(not notes:IsPolyphonic())
notes:SetMode("Legato")
assert(not notes:IsPolyphonic())

local function send(kind, number, channel)
  local e = NewMidiEvent()
  e:SetType(kind)
  e:SetNoteNumber(number)
  e:SetChannel(channel or 0)
  e:SetVelocity(0.5)
  instance:HandleMidiEvent(e)
  outer:TestProcess()
end
-- An output's value inside the instance, at a voice below it if given.
local function read(output, voice)
  AudioVoicePush(instance:GetVoice())
  if voice then AudioVoicePush(voice) end
  local value = output:GetValue()
  if voice then AudioVoicePop() end
  AudioVoicePop()
  return value
end
local pitch, velocity = notes:GetOutput("pitch"), notes:GetOutput("velocity")

-- Legato: the latest held note sounds, at velocity 1 until velocities count.
send("NoteOn", 69)
assert(read(pitch) == 440 and read(velocity) == 1)
notes:SetVelocitySensitivity(true)
send("NoteOn", 81)
assert(read(pitch) == 880 and read(velocity) == 0.5)
send("NoteOff", 81)
assert(read(pitch) == 440)
notes:SetVelocitySensitivity(nil)  -- false by Lua truth

-- Poly: one voice per note, and the node's voices reach the sub-patch.
notes:SetMode("Poly")
send("NoteOn", 69)
send("NoteOn", 57)
assert(read(pitch, 0) == 440 and read(pitch, 1) == 220)
assert(read(velocity, 0) == 1 and read(velocity, 1) == 1)
send("NoteOff", 69)
assert(read(pitch, 0) == 440 and read(velocity, 0) == 0 and read(velocity, 1) == 1)
-- A channel filter: channel 2 only.
notes:SetChannel(2)
send("NoteOn", 60, 1)
assert(read(velocity, 0) == 0 and read(velocity, 1) == 0)
send("NoteOn", 60, 2)
assert(read(velocity, 0) == 1)
notes:SetChannel(-1)

-- The trigger follows its note; SetValue sets it directly.
trigger:SetNote(64)
send("NoteOn", 64)
assert(read(trigger:GetOutput("trigger")) == 1)
send("NoteOff", 64)
assert(read(trigger:GetOutput("trigger")) == 0)
trigger:SetValue(1)
send("NoteOff", 1)
assert(read(trigger:GetOutput("trigger")) == 1)
trigger:SetValue(false)
trigger:SetChannel(3)
cc:SetChannel(0)
cc:SetControlNumber(7)

-- Wrong argument types are Lua errors, and the state goes on.
assert(fails(notes.SetMode, notes, {}):find("string expected"))
assert(fails(notes.SetChannel, notes, "two"))
assert(fails(cc.SetControlNumber, cc, {}))
assert(fails(trigger.SetNote, trigger, nil))
assert(fails(cc.SetChannel, notes, 1))  -- a MidiNote node is no MidiCC node
assert(fails(NewAudioMidiNoteNode, 5):find("Bad argument type"))
assert(fails(NewAudioMidiCCNode, notes):find("Bad argument type"))
assert(fails(NewAudioTriggerNode):find("Bad argument type"))
-- Velocity as docs/midi.md tells it: a "MidiNote" made by its type name
-- (as the editor makes them) has no switch and gives 1 for a note struck
-- with 127 or with 8; one made as its class and switched on gives the data
-- byte over 128.
do
  local byName = sub:NewNode("MidiNote")
  assert(byName.SetVelocitySensitivity == nil)
  local switched = NewAudioMidiNoteNode(sub)
  switched:SetVelocitySensitivity(true)
  for _, byte in ipairs({127, 8}) do
    local e = NewMidiEvent()
    e:SetType("NoteOn")
    e:SetNoteNumber(60)
    e:SetVelocity(byte / 128)
    instance:HandleMidiEvent(e)
    outer:TestProcess()
    assert(read(byName:GetOutput("velocity")) == 1, byte)
    assert(read(switched:GetOutput("velocity")) == byte / 128, byte)
  end
end

-- The registered types; the trigger node has no type name.
assert(sub:NewNode("MidiNote"):GetOutputNames()[2] == "velocity")
assert(sub:NewNode("MidiCC"):GetOutputNames()[1] == "value")
assert(sub:NewNode("Trigger") == nil)
outer:TestProcess()
RunTest("testAudioMidiNoteNode")
RunTest("testAudioTriggerNode")
print("MidiNodes.lua done")
