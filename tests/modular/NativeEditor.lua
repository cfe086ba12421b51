-- The NativeEditor driver over the fixture editor scripts (run by
-- velbrin-lua with the fixture folder as its resources).

local Lists = dofile(arg[0]:gsub("[^/]*$", "") .. "../lua/support/Lists.lua")
local lines, same = Lists.lines, Lists.same

-- The lines an editor recorded after the first `mark` lines.
local function since(ed, mark)
  local all = lines(ed:GetTranscriptPath())
  local out = {}
  for i = mark + 1, #all do out[#out + 1] = all[i] end
  return out
end

local function raises(pattern, f, ...)
  local ok, message = pcall(f, ...)
  assert(not ok, "no error; expected " .. pattern)
  assert(tostring(message):find(pattern, 1, true), tostring(message))
end

-- ---- Events as tables ----
local ed = NewNativeEditor()
ed:HoldTicks(true)
ed:Undo()  -- anything pending before the hold is now written
local mark = #lines(ed:GetTranscriptPath())
ed:ProcessEvent{type = "Event.MouseDown", button = 1, modifiers = 1, position = Vec2(10, 20)}
ed:ProcessEvent{type = "Event.MouseWheel", wheelRotation = 1.5}
same(since(ed, mark), {
  "event = Event()", "event.type = Event.MouseDown", "event.button = Event.LeftButton",
  "event.modifiers[ Event.ShiftKey ] = true", "event.position = Vec2(10, 20)",
  "editor:ProcessEvent(event)",
  "event = Event()", "event.type = Event.MouseWheel", "event.wheelRotation = 1.5",
  "event.position = Vec2(0, 0)", "editor:ProcessEvent(event)"}, "events")

-- Script mistakes are Lua errors, never the process's end.
raises("unknown event type 'Event.Nothing'", ed.ProcessEvent, ed, {type = "Event.Nothing"})
raises("the event needs a type", ed.ProcessEvent, ed, {})
raises("button out of range", ed.ProcessEvent, ed, {type = "Event.Tap", button = 2 ^ 40})
raises("table expected", ed.ProcessEvent, ed, "Event.Tap")
raises("Bad argument type", ed.ProcessEvent, ed, {type = "Event.Tap", position = 3})
raises("Tick: the count", ed.Tick, ed, -1)

-- ---- Commands, results and ticks ----
mark = #lines(ed:GetTranscriptPath())
ed:Tick(3)
ed:Undo()
ed:SetFullScreen(true)
ed:SetStatistics(false)
ed:SetZoom(0 / 0, 1 / 0)
ed:Connect(Vec2(1, 2), Vec2(3, 4), false)
assert(ed:GetZoom() == 1.5)
assert(ed:GetPan() == Vec2(3, 4))
assert(ed:ExitPatch() == false)
assert(ed:GetName() == "Untitled")
assert(ed:HasChanged() == true)
assert(ed:PrintDot() == "digraph fixture {\n}\n")
same(since(ed, mark), {
  "editor:Update(3)", "editor:Undo()", "editor:SetFullScreen(1)", "editor:SetStatistics(nil)",
  "editor:SetZoom((0/0), (1/0))", "editor:Connect(Vec2(1, 2),Vec2(3, 4),0)",
  "zoom = editor:GetZoom()", "pan = editor:GetPan()", "exited = editor:ExitPatch()",
  "windowName = editor:GetFileName()"}, "commands")

-- ---- Drawable, engine and MIDI ----
local drawable = ed:GetDrawable()
assert(type(drawable) == "userdata")
local engine = ed:AttachTestEngine()
assert(engine:Alive())
local note = NewMidiEvent()
note:SetType("NoteOn")
note:SetNoteNumber(64)
ed:HandleMidiEvent(note)
ed:Tick(1)
assert(ed:PrintLuaGraph():find("ProcessMidiEvent%(MidiEvent{type=NoteOn, number=64"))

-- ---- Listener with nested answers ----
ed:SetListener{file = "a \"file\"", path = "/a/path", plugin = "Maker: Unit"}
ed:EvalLua("fixtureAsk = 'GetFile'")
mark = #lines(ed:GetTranscriptPath())
ed:ProcessEvent{type = "Event.Tap"}
local recorded = since(ed, mark)
assert(recorded[#recorded] == 'editor:EnterFile("a \\"file\\"")', recorded[#recorded])
ed:EvalLua("fixtureAsk = 'ShowHelp'")
ed:ProcessEvent{type = "Event.Tap"}
ed:EvalLua("fixtureAsk = 'GetText'")
ed:ProcessEvent{type = "Event.Tap"}
ed:EvalLua("fixtureAsk = nil")
local calls = ed:GetListenerCalls()
assert(#calls == 3)
same(calls[1], {"GetFile", "patch"}, "GetFile")
same(calls[2], {"ShowHelp", "Filter", 2}, "ShowHelp")
same(calls[3], {"GetText", "Name?", "initial \"text\""}, "GetText")
assert(#ed:GetListenerCalls() == 0)
ed:SetListener(nil)
ed:ProcessEvent{type = "Event.Key", key = 2}  -- asks nobody now

-- ---- Document operations ----
local everyByte = {}
for i = 0, 255 do everyByte[#everyByte + 1] = string.char(i) end
everyByte = table.concat(everyByte)
ed:EnterText(everyByte)
assert(ed:PrintStateGraph() == everyByte)
ed:EnterFile(everyByte)
assert(ed:PrintStateGraph() == everyByte)
assert(ed:Load(everyByte) == true)
ed:EvalLua("fixtureRaise.Load = true")
assert(ed:Load("x") == false)
ed:EvalLua("fixtureRaise.Load = nil")
raises("scripted failure", ed.EvalLua, ed, "error('scripted failure')")
ed:Copy()
ed:Paste()
local saved = ed:Save()
assert(saved:find("^fixture document\n"))

-- ---- Replay into a fresh editor, and hostile transcripts ----
local fresh = NewNativeEditor()
fresh:HoldTicks(true)
-- The first editor's switches were recorded (since its last load, where its
-- transcript started afresh); a transcript may not touch them.
local ok, message = fresh:PlayTranscript(ed:GetTranscriptPath())
assert(ok == false and message:find("may not read the global 'fixtureRaise'"), message)

local clean = NewNativeEditor()
clean:HoldTicks(true)
clean:ProcessEvent{type = "Event.MouseDown", button = 3, position = Vec2(1.25, -2)}
clean:Tick(2)
clean:ProcessEvent{type = "Event.Key", key = 6}
clean:SetListener{plugin = "Maker: Unit"}
clean:ProcessEvent{type = "Event.Key", key = 4}
clean:Resize(300, 200)
clean:SetTheme("Night")
clean:LoadSubPatch(everyByte)
local cleanSaved = clean:Save()
local replay = NewNativeEditor()
replay:HoldTicks(true)
assert(replay:PlayTranscript(clean:GetTranscriptPath()))
assert(replay:Save() == cleanSaved)

for _, hostile in ipairs({"os.exit(3)", "io.open('x', 'w')", string.dump(function() end),
                          "require 'os'", "editor = nil; os.exit(1)"}) do
  local path = "played-transcript.txt"  -- in the folder the test runs from
  local f = assert(io.open(path, "wb"))
  f:write(hostile)
  f:close()
  local ok, message = replay:PlayTranscript(path)
  os.remove(path)
  assert(ok == false and type(message) == "string", hostile)
end
assert(replay:Save() == cleanSaved)

-- ---- Close ----
for _, e in ipairs({ed, fresh, clean, replay}) do e:Close() end
raises("NativeEditor is closed", ed.Undo, ed)
raises("NativeEditor is closed", ed.Save, ed)
ed:Close()  -- closing twice is harmless
assert(not engine:Alive())

-- A saved state at construction; refused bytes start an empty document.
local loaded = NewNativeEditor("refuse this")
assert(loaded:Save() == "fixture document\nEditor()\nSetRepr(\"editor\")\nticks 0\n" or
       loaded:Save():find("^fixture document\nEditor%(%)\n"))
loaded:Close()
print("NativeEditor: ok")
