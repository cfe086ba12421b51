-- MIDI events and spline curves from scripts: value semantics, the note
-- number conversion, the knot accessors and a spline's saved form.

local function fails(f, ...)
  local ok, err = pcall(f, ...)
  assert(not ok, "call did not fail")
  return tostring(err)
end

-- MidiEvent
local e = NewMidiEvent()
assert(tostring(e) == "MidiEvent{type=None, number=0, value=0, velocity=0}", tostring(e))
assert(e:GetType() == "None" and e:GetTypeString() == "None")
e:SetType("NoteOn")
assert(e:GetType() == "NoteOn")
e:SetType("noteon")  -- reported, kept
assert(e:GetType() == "NoteOn")
e:SetNoteNumber(69)
assert(e:GetNumber() == 69 and e:GetPitch() == 440)
e:SetNoteNumber(300)  -- low 8 bits: 44
assert(e:GetNumber() == 44)
e:SetNoteNumber(-1)   -- 255: out of range, nothing changes
assert(e:GetNumber() == 44)
e:SetNoteNumber(60.9) -- truncated
assert(e:GetNumber() == 60)
e:SetChannel(3.7)
assert(e:GetChannel() == 3)
e:SetVelocity(127 / 128)
assert(tostring(e) == "MidiEvent{type=NoteOn, number=60, value=0, velocity=0.992188}", tostring(e))
assert(e:GetValue() == 0)
e:SetTimestamp(1)
local later = e:TimeOffset(0.5)
assert(later:GetTimestamp() == 1.5 and e:GetTimestamp() == 1)
local copy = e:Copy()
copy:SetChannel(9)
assert(e:GetChannel() == 3 and copy:GetChannel() == 9 and copy:GetNumber() == 60)
assert(getmetatable(e).__persist(e) == __ReturnNil)
assert(fails(e.SetType, 5):find("Bad argument type"))

-- AudioSpline
local s = AudioSpline()
assert(getmetatable(s) == AudioSplineMeta)
assert(s:GetMode() == "Linear" and s:GetKnotCount() == 0 and s:Eval(3) == 0)
s:Insert(0, 0)
s:Insert(1, 2)
s:Insert(0.5, 3)
assert(s:Eval(0.25) == 1.5 and s:Eval(0.75) == 2.5 and s:Eval(-1) == 0 and s:Eval(42) == 2)
local k = s:GetKnot(1.9)
assert(k.x == 0.5 and k.y == 3)
assert(fails(s.GetKnot, s, 3):find("knot index out of range 0 to 2"))
assert(fails(s.GetKnot, s, -1):find("knot index out of range"))
s:SetMode("Held")
assert(s:GetMode() == "Held" and s:Eval(0.75) == 3)
s:SetMode("linear")
assert(s:GetMode() == "Held")
s:Erase(Interval(0.25, 0.75))
assert(s:GetKnotCount() == 2)
s:Print()

-- The saved form rebuilds knots and mode; knots that share an x come back
-- in reverse order.
s:Insert(1, 7)
local rebuild = AudioSplineMeta.__persist(s)
assert(type(rebuild) == "function")
s:Insert(5, 5)  -- later changes are not in the saved form
local r = rebuild()
assert(getmetatable(r) == AudioSplineMeta)
assert(r:GetKnotCount() == 3 and r:GetMode() == "Held")
assert(r:GetKnot(0).x == 0 and r:GetKnot(0).y == 0)
assert(r:GetKnot(1).x == 1 and r:GetKnot(1).y == 2)
assert(r:GetKnot(2).x == 1 and r:GetKnot(2).y == 7)
assert(s:GetKnot(1).y == 7 and s:GetKnot(2).y == 2)

-- MidiOutputStream: no script value is a manager, so every call of its
-- maker is an argument error, and the state goes on.
assert(fails(NewMidiOutputStream):find("Bad argument type"))
assert(fails(NewMidiOutputStream, NewMidiEvent(), true):find("Bad argument type"))
assert(fails(NewMidiOutputStream, NewAudioPatch(), false):find("Bad argument type"))
assert(fails(NewMidiOutputStream, "manager", 1):find("Bad argument type"))
assert(MidiOutputStream ~= nil)
RunTest("testMidiOutputStream")
print("MidiOutputStream checks done")
print("Midi.lua done")
