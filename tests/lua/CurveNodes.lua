-- The curve-driven nodes from scripts: "Spline" and "Notes" made by their
-- globals and by type name, curves set and heard through a sub-patch node
-- (whose block runs its patch's full polyphonic pass), and argument errors.

local function fails(f, ...)
  local ok, err = pcall(f, ...)
  assert(not ok, "expected an error")
  return tostring(err)
end

local function curve(knots, mode)
  local s = AudioSpline()
  for _, k in ipairs(knots) do s:Insert(k[1], k[2]) end
  if mode then s:SetMode(mode) end
  return s
end

local sub = NewAudioPatch()
local outer = NewAudioPatch()
local instance = outer:NewPatchNode(sub)
local spline = NewAudioSplineNode(sub)
local notes = NewAudioNotesNode(sub)
assert(getmetatable(spline) == AudioSplineNode and getmetatable(notes) == AudioNotesNode)
assert(spline:GetInputNames()[1] == "x" and spline:GetOutputNames()[1] == "y")
assert(#notes:GetInputNames() == 0)
assert(notes:GetOutputNames()[1] == "pitch" and notes:GetOutputNames()[2] == "velocity")
assert(notes:IsPolyphonic())

-- An output's value inside the instance, at a voice below it if given.
local function read(output, voice)
  AudioVoicePush(instance:GetVoice())
  if voice then AudioVoicePush(voice) end
  local value = output:GetValue()
  if voice then AudioVoicePop() end
  AudioVoicePop()
  return value
end

-- "Spline": the curve is copied when set; the newest one plays.
local y = spline:GetOutput("y")
spline:GetInput("x"):SetFallback(0.5)
outer:TestProcess()
assert(read(y) == 0)
local s = curve({{0, 0}, {1, 2}})
spline:SetSpline(s)
s:Insert(0.5, 10)  -- not seen by the node
outer:TestProcess()
assert(read(y) == 1)
spline:SetSpline(curve({{0, 4}}))
spline:SetSpline(s)
outer:TestProcess()
assert(read(y) == 10)

-- "Notes": curves for the instance's voices, set below its voice key.
local pitch, velocity = notes:GetOutput("pitch"), notes:GetOutput("velocity")
AudioVoicePush(instance:GetVoice())
notes:SetSplines(1, curve({{0, 220}}), curve({{0, 0.25}}))
AudioVoicePop()
outer:TestProcess()
assert(read(pitch, 1) == 220 and read(velocity, 1) == 0.25)
assert(read(pitch, 0) == 0 and read(velocity, 0) == 0)

-- Live notes sound only while monitoring (any value by its truth); the
-- first takes voice 0, the next skips voice 1, which holds curves.
local function send(kind, number)
  local e = NewMidiEvent()
  e:SetType(kind)
  e:SetNoteNumber(number)
  e:SetVelocity(0.5)
  instance:HandleMidiEvent(e)
  outer:TestProcess()
end
send("NoteOn", 69)
assert(read(velocity, 0) == 0)
notes:SetMonitor("yes")
send("NoteOn", 69)
send("NoteOn", 81)
assert(read(pitch, 0) == 440 and read(velocity, 0) == 0.5)
assert(read(pitch, 2) == 880 and read(pitch, 1) == 220)
notes:SetMonitor(nil)
send("NoteOff", 69)
assert(read(velocity, 0) == 0.5)  -- discarded: the note keeps sounding
notes:SetMonitor(true)
send("NoteOff", 69)
assert(read(pitch, 0) == 440 and read(velocity, 0) == 0)

-- By type name.
assert(sub:NewNode("Spline"):GetOutputNames()[1] == "y")
assert(sub:NewNode("Notes"):GetOutputNames()[2] == "velocity")

-- Wrong arguments are Lua errors, and the nodes go on.
assert(fails(spline.SetSpline, spline, 5))
assert(fails(spline.SetSpline, spline, nil))
assert(fails(spline.SetSpline, spline, spline))
assert(fails(spline.SetSpline, notes, s))  -- a Notes node is no Spline node
assert(fails(notes.SetSplines, notes, "one", s, s))
assert(fails(notes.SetSplines, notes, 0, s, {}))
assert(fails(notes.SetSplines, notes, 0, nil, s))
assert(fails(notes.SetSplines, notes, 2^40, s, s):find("outside 0 to 65535"))
assert(fails(notes.SetSplines, notes, -1, s, s):find("outside 0 to 65535"))
assert(fails(notes.SetSplines, notes, 65536, s, s):find("outside 0 to 65535"))
assert(fails(notes.SetSplines, notes, 0/0, s, s))
notes:SetSplines(65535.7, s, s)  -- truncated: the highest voice a script may name
assert(fails(notes.SetMonitor, spline, true))
assert(fails(NewAudioSplineNode, 5):find("Bad argument type"))
assert(fails(NewAudioNotesNode, notes):find("Bad argument type"))
assert(fails(NewAudioNotesNode):find("Bad argument type"))
outer:TestProcess()
assert(read(y) == 10)

-- A node whose patch is gone is gone too: its methods are Lua errors.
local lone = NewAudioPatch()
local gone = NewAudioSplineNode(lone)
local goneNotes = NewAudioNotesNode(lone)
goneNotes:SetSplines(0, s, s)  -- on its way when the node goes
lone = nil
collectgarbage()
collectgarbage()
assert(not gone:Alive() and not goneNotes:Alive())
assert(fails(gone.SetSpline, gone, s))
assert(fails(goneNotes.SetSplines, goneNotes, 0, s, s))
assert(fails(goneNotes.SetMonitor, goneNotes, true))

RunTest("testAudioNotesNode")
print("CurveNodes.lua done")
