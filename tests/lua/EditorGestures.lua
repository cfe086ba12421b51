-- The product editor scripts' interaction, driven as the native view drives
-- it: every gesture goes, in the window's own event form, to a native
-- Editor (through its transcript) and to an editor object in this state;
-- both must end with the same saved bytes. Each case checks the gesture's
-- effect on the document, the chunks it recorded besides the event fields,
-- what it asked of the listener, and that it was one undo step (or none).

local Shared = require 'init'
require 'Editor'
Shared.strict = true

local Lists = dofile(arg[0]:gsub("[^/]*$", "") .. "support/Lists.lua")
local lines, same = Lists.lines, Lists.same

-- ---- Events as the window sends them ----
local kShift, kCommand = 1, 8
local function press(p, mods, double)
  return {type = "MouseDown", button = 1, position = p, modifiers = mods or 0, doubleClick = double}
end
local function release(p) return {type = "MouseUp", button = 1, position = p} end
local function drag(p, mods) return {type = "MouseDrag", button = 1, position = p, modifiers = mods or 0} end
local function move(p) return {type = "MouseMove", button = 1, position = p} end
local function rightPress(p) return {type = "MouseDown", button = 3, position = p} end
local function wheel(r) return {type = "MouseWheel", wheelRotation = r} end
local function key(k, mods) return {type = "Key", key = k, modifiers = mods or 0} end

-- A press, drags along the way and a release: the window's drag.
local function dragFrom(a, b, mods)
  local out = {press(a, mods)}
  for i = 1, 4 do out[#out + 1] = drag(Vec2(a.x + (b.x - a.x) * i / 4, a.y + (b.y - a.y) * i / 4), mods) end
  out[#out + 1] = release(b)
  return out
end
local function click(p) return {press(p), release(p)} end
local function doubleClick(p) return {press(p), release(p), press(p, 0, true), release(p)} end

-- The Lua event table the native side builds from the window's record.
local modifierNames = {{1, "ShiftKey"}, {2, "AltKey"}, {4, "ControlKey"}, {8, "CommandKey"}}
local function asLua(ev)
  local e = Event()
  e.type = Event[ev.type]
  e.button = ev.button or 0
  e.position = ev.position or Vec2(0, 0)
  e.key = ev.key or 0
  e.wheelRotation = ev.wheelRotation or 0
  if ev.doubleClick then e.doubleClick = true end
  for _, m in ipairs(modifierNames) do
    if math.floor((ev.modifiers or 0) / m[1]) % 2 == 1 then e.modifiers[Event[m[2]]] = true end
  end
  return e
end
local function asNative(ev)
  local out = {}
  for k, v in pairs(ev) do out[k] = v end
  out.type = "Event." .. ev.type
  return out
end

-- ---- A session: a native Editor and an editor here, fed alike ----
local Session = {}
Session.__index = Session

local function session(withEngine)
  local s = setmetatable({native = NewNativeEditor(), plain = Editor()}, Session)
  s.native:HoldTicks(true)
  -- Unrecorded: a replayed transcript may not write into the scripts' modules.
  s.native:Peek("require('init').strict = true")
  s.native:SetListener({})
  if withEngine then s.engine = s.native:AttachTestEngine() end
  s.native:Resize(800, 600)
  s.plain:Resize(800, 600)
  return s
end

function Session:send(events)
  for _, ev in ipairs(events) do
    self.native:ProcessEvent(asNative(ev))
    self.plain:ProcessEvent(asLua(ev))
  end
end

function Session:text(s)
  self.native:EnterText(s)
  self.plain:EnterText(s)
end

function Session:save()
  local bytes = self.native:Save()
  assert(bytes == self.plain:Save(), "the native editor and this one differ:\n" .. bytes .. "\n" .. self.plain:Save())
  return bytes
end

function Session:undo() self.native:Undo() self.plain:Undo() end
function Session:redo() self.native:Redo() self.plain:Redo() end
function Session:mark() self.marked = #lines(self.native:GetTranscriptPath()) end

-- The recorded chunks since the mark, without the event fields' lines.
function Session:recorded()
  local all, out = lines(self.native:GetTranscriptPath()), {}
  for i = self.marked + 1, #all do
    if not all[i]:find("^event[ .]") then out[#out + 1] = all[i] end
  end
  return out
end

-- Nodes made by right presses and typed names.
function Session:add(name, p)
  self:send({rightPress(p)})
  self:text(name)
  return self.plain:GetNodeIds()[#self.plain:GetNodeIds()]
end

local function moved(p, dx, dy) return Vec2(p.x + dx, p.y + dy) end

-- ---- The table of gestures ----
-- setup(s) builds the document; run(s) does the gesture and returns the
-- chunks it should record besides events; check(s, e) looks at the plain
-- editor afterwards; step: whether it is one undo step (else none); asks:
-- the listener calls expected.
local P = {a = Vec2(200, 300), b = Vec2(500, 300), c = Vec2(500, 150), empty = Vec2(350, 520)}
local cases = {
  {name = "a right press and a typed name add a node there",
   run = function(s) s:send({rightPress(P.a)}) s:text("Osc") return {'editor:EnterText("Osc")'} end,
   check = function(s, e)
     local info = e:GetNodeInfo(1)
     assert(info.type == "Osc" and info.position == P.a)
   end, step = true, asks = {{"GetText", "Node type", ""}}},
  {name = "a Control-click asks the same; its release changes nothing",
   run = function(s) s:send({rightPress(P.b), release(P.b)}) s:text(" Filter ") return {'editor:EnterText(" Filter ")'} end,
   check = function(s, e) assert(e:GetNodeInfo(1).type == "Filter" and e:GetNodeInfo(1).position == P.b) end,
   step = true, asks = {{"GetText", "Node type", ""}}},
  {name = "an unknown name adds nothing and says why",
   run = function(s) s:send({rightPress(P.a)}) s:text("No Such Node") return {'editor:EnterText("No Such Node")'} end,
   check = function(s, e)
     assert(#e:GetNodeIds() == 0 and e.statusText:find('No node type starts with "No Such Node"', 1, true))
   end, asks = {{"GetText", "Node type", ""}}},
  {name = "a typed answer with no question pending changes nothing",
   run = function(s) s:text("Osc") return {'editor:EnterText("Osc")'} end,
   check = function(s, e) assert(#e:GetNodeIds() == 0) end},
  {name = "a title drag moves the node",
   setup = function(s) s:add("Osc", P.a) s:add("Filter", P.b) end,
   run = function(s) s:send(dragFrom(P.a, moved(P.a, 40, -25))) end,
   check = function(s, e)
     assert(e:GetNodeInfo(1).position == moved(P.a, 40, -25) and e:GetNodeInfo(2).position == P.b)
     same(e:GetSelection(), {1}, "selection")
   end, step = true},
  {name = "Shift-press adds to the selection and a drag moves it all",
   setup = function(s) s:add("Osc", P.a) s:add("Filter", P.b) s:add("ADSR", P.c) end,
   run = function(s)
     s:send(click(P.a))
     s:send({press(P.b, kShift), release(P.b)})
     s:send(dragFrom(P.b, moved(P.b, 10, 30)))
   end,
   check = function(s, e)
     assert(e:GetNodeInfo(1).position == moved(P.a, 10, 30) and e:GetNodeInfo(2).position == moved(P.b, 10, 30))
     assert(e:GetNodeInfo(3).position == P.c)
   end, step = true},
  {name = "Shift-press on a selected node takes it out of the selection",
   setup = function(s) s:add("Osc", P.a) s:add("Filter", P.b) s.plain:SelectNodes({1, 2}) s.native:SelectAll() end,
   run = function(s) s:send({press(P.a, kShift), release(P.a)}) end,
   check = function(s, e) same(e:GetSelection(), {2}, "selection") end},
  {name = "a press without a drag moves nothing",
   setup = function(s) s:add("Osc", P.a) end,
   run = function(s) s:send({press(P.a), drag(moved(P.a, 1, 1)), release(moved(P.a, 1, 1))}) end,
   check = function(s, e) assert(e:GetNodeInfo(1).position == P.a) end},
  {name = "a drag from an output to an input connects them",
   setup = function(s) s:add("Osc", P.a) s:add("Filter", P.b) end,
   run = function(s) s:send(dragFrom(s.plain:GetPortPosition(1, "out"), s.plain:GetPortPosition(2, "in"))) end,
   check = function(s, e) assert(s:save():find('cable 1 "out" 2 "in"', 1, true)) end, step = true},
  {name = "a cable dropped anywhere but on an input makes nothing",
   setup = function(s) s:add("Osc", P.a) s:add("Filter", P.b) end,
   run = function(s)
     s:send(dragFrom(s.plain:GetPortPosition(1, "out"), P.empty))
     s:send(dragFrom(s.plain:GetPortPosition(1, "out"), s.plain:GetPortPosition(2, "out")))
     s:send(dragFrom(s.plain:GetPortPosition(1, "out"), P.b))
   end,
   check = function(s, e) assert(not s:save():find("cable")) end},
  {name = "a connected input's cable picked up and dropped in empty space goes",
   setup = function(s) s:add("Osc", P.a) s:add("Filter", P.b) assert(s.plain:ConnectPorts(1, "out", 2, "in"))
                       s.native:EvalLua("assert(editor:ConnectPorts(1, 'out', 2, 'in'))") end,
   run = function(s) s:send(dragFrom(s.plain:GetPortPosition(2, "in"), P.empty)) end,
   check = function(s, e) assert(not s:save():find("cable")) end, step = true},
  {name = "a picked-up cable dropped on another input moves there",
   setup = function(s) s:add("Osc", P.a) s:add("Filter", P.b) s:add("Filter", P.c)
                       assert(s.plain:ConnectPorts(1, "out", 2, "in"))
                       s.native:EvalLua("assert(editor:ConnectPorts(1, 'out', 2, 'in'))") end,
   run = function(s) s:send(dragFrom(s.plain:GetPortPosition(2, "in"), s.plain:GetPortPosition(3, "in"))) end,
   check = function(s, e)
     local bytes = s:save()
     assert(bytes:find('cable 1 "out" 3 "in"', 1, true) and not bytes:find('cable 1 "out" 2', 1, true))
   end, step = true},
  {name = "a picked-up cable put back where it was is no step",
   setup = function(s) s:add("Osc", P.a) s:add("Filter", P.b)
                       assert(s.plain:ConnectPorts(1, "out", 2, "in"))
                       s.native:EvalLua("assert(editor:ConnectPorts(1, 'out', 2, 'in'))") end,
   run = function(s) s:send(dragFrom(s.plain:GetPortPosition(2, "in"), s.plain:GetPortPosition(2, "in"))) end,
   check = function(s, e) assert(s:save():find('cable 1 "out" 2 "in"', 1, true)) end},
  {name = "a double-click on a value asks for it; the answer sets it",
   setup = function(s) s:add("Filter", P.b) end,
   run = function(s) s:send(doubleClick(s.plain:GetValuePosition(1, "frequency"))) s:text("440.5")
                     return {'editor:EnterText("440.5")'} end,
   check = function(s, e) assert(s:save():find('value 1 "frequency" 440.5', 1, true)) end,
   step = true, asks = {{"GetText", "Value", "0"}}},
  {name = "a typed value that is no number changes nothing",
   setup = function(s) s:add("Filter", P.b) end,
   run = function(s) s:send(doubleClick(s.plain:GetValuePosition(1, "frequency"))) s:text("1e999")
                     return {'editor:EnterText("1e999")'} end,
   check = function(s, e) assert(not s:save():find("value")) end, asks = {{"GetText", "Value", "0"}}},
  {name = "a value drag changes the value as one step",
   setup = function(s) s:add("Filter", P.b) s.plain:SetInputValue(1, "frequency", 100)
                       s.native:EvalLua("editor:SetInputValue(1, 'frequency', 100)") end,
   run = function(s) local v = s.plain:GetValuePosition(1, "frequency") s:send(dragFrom(v, moved(v, 20, 0))) end,
   check = function(s, e) assert(s:save():find('value 1 "frequency" 120', 1, true)) end, step = true},
  {name = "a rubber band selects what it touches; Shift adds",
   setup = function(s) s:add("Osc", P.a) s:add("Filter", P.b) s:add("ADSR", P.c) end,
   run = function(s)
     s:send(dragFrom(Vec2(450, 100), Vec2(600, 200)))
     s:send(dragFrom(Vec2(60, 240), Vec2(210, 250), kShift))
   end,
   check = function(s, e) same(e:GetSelection(), {3, 1}, "selection") end},
  {name = "a plain press on empty space clears the selection",
   setup = function(s) s:add("Osc", P.a) end,
   run = function(s) s:send(click(P.empty)) end,
   check = function(s, e) same(e:GetSelection(), {}, "selection") end},
  {name = "a double-click on an expression asks for its formula",
   setup = function(s) s:add("= a * b", P.a) end,
   run = function(s) s:send(doubleClick(P.a)) s:text("a + b + c") return {'editor:EnterText("a + b + c")'} end,
   check = function(s, e)
     assert(e:GetNodeInfo(1).title == "= a + b + c")
     assert(s:save():find('formula 1 "a + b + c"', 1, true))
   end, step = true, asks = {{"GetText", "Expression", "a * b"}}},
  {name = "a formula that does not read keeps the old one",
   setup = function(s) s:add("= a * b", P.a) end,
   run = function(s) s:send(doubleClick(P.a)) s:text("a +") return {'editor:EnterText("a +")'} end,
   check = function(s, e) assert(s:save():find('formula 1 "a * b"', 1, true)) end,
   asks = {{"GetText", "Expression", "a * b"}}},
  {name = "a double-click on a sub-patch enters it; key 27 leaves",
   setup = function(s) s:add("Sub-patch", P.a) end,
   run = function(s)
     s:send(doubleClick(P.a))
     assert(#s.plain.path == 1)
     s:send({rightPress(P.b)}) s:text("Mult")
     s:send({key(27)})
     return {'editor:EnterText("Mult")'}
   end,
   check = function(s, e) assert(#e.path == 0 and s:save():find('sub 1\n  node 1 "Mult"', 1, true)) end,
   step = true, asks = {{"GetText", "Node type", ""}}},
}

for _, case in ipairs(cases) do
  local s = session()
  if case.setup then case.setup(s) end
  s.native:GetListenerCalls()
  local before = s:save()
  local steps = s.plain.history:Counts()
  s:mark()
  local chunks = case.run(s) or {}
  local events = 0
  for _, line in ipairs(s:recorded()) do
    if line == "editor:ProcessEvent(event)" then events = events + 1 end
  end
  local want = {}
  for _, line in ipairs(s:recorded()) do
    if line ~= "editor:ProcessEvent(event)" then want[#want + 1] = line end
  end
  same(want, chunks, case.name .. ": recorded chunks")
  assert(events > 0 or #chunks > 0, case.name)
  local calls = s.native:GetListenerCalls()
  local asks = case.asks or {}
  assert(#calls == #asks, case.name .. ": " .. #calls .. " listener calls")
  -- The node type question also offers the types: compared apart.
  for i, a in ipairs(asks) do
    local got = {}
    for k = 1, #a do got[k] = calls[i][k] end
    same(got, a, case.name .. ": asked")
    if a[2] == "Node type" then assert(type(calls[i][#a + 1]) == "table", case.name .. ": the types offered") end
  end
  local after = s:save()
  case.check(s, s.plain)
  local stepsAfter = s.plain.history:Counts()
  if case.step then
    assert(after ~= before and stepsAfter == steps + 1, case.name .. ": not one step")
    s:undo()
    assert(s:save() == before, case.name .. ": one undo does not go back")
    s:redo()
    assert(s:save() == after, case.name .. ": redo")
  else
    assert(stepsAfter == steps and after == before, case.name .. ": made an undo step")
  end
  s.native:Close()
end

-- ---- Where a recorder presses ----
do
  local s = session()
  s:add("Filter", P.b)
  local e = s.plain
  for _, case in ipairs({{e:GetTitlePosition(1), "title"}, {e:GetValuePosition(1, "frequency"), "value"},
                         {e:GetPortPosition(1, "in"), "input"}, {e:GetPortPosition(1, "out"), "output"}}) do
    local hit = e.scene:HitTest(Vec2(e:_ToDocument(case[1])))
    assert(hit.kind == case[2] and hit.id == 1, case[2])
  end
  -- Zoomed and panned, the points follow the view.
  e:SetZoom(2, 2)
  e:SetPan(Vec2(-300, -100))
  assert(e:GetTitlePosition(1) == Vec2(P.b.x * 2 - 300, P.b.y * 2 - 100))
  assert(e.scene:HitTest(Vec2(e:_ToDocument(e:GetValuePosition(1, "frequency")))).kind == "value")
  assert(e:GetTitlePosition(99) == nil and e:GetValuePosition(1, "nothing") == nil)
  assert(e:ConnectPorts(1, "out", 1, "in"))
  assert(e:GetValuePosition(1, "in") == nil, "a connected input shows no value")
  s.native:Close()
end

-- ---- Timer, Update and rest ----
do
  local e = Editor()
  e:Resize(800, 600)
  assert(e:IsAtRest())
  e:ProcessEvent(asLua(rightPress(P.a)))
  e:EnterText("Nothing Like This")
  assert(not e:IsAtRest(), "a message counts down")
  local sg = e:PrintSceneGraph()
  for _, n in ipairs({0, -1, 0 / 0, 1 / 0, -1 / 0, "3", nil}) do
    e:Update(n)
    assert(e.statusTicks == 300, tostring(n))
  end
  e:Update(2.7)
  assert(e.statusTicks == 298)
  e:Timer()
  assert(e.statusTicks == 297 and e:PrintSceneGraph() == sg)
  e:Update(1e300)   -- runs until at rest, then skips the rest
  assert(e:IsAtRest() and e.statusText == "" and e:PrintSceneGraph() ~= sg)
  sg = e:PrintSceneGraph()
  e:Timer()
  assert(e:PrintSceneGraph() == sg, "a tick at rest changed the scene")
  -- Resting on a node asks for its help page once, after a while.
  local asked = {}
  ShowHelp = function(name, level) asked[#asked + 1] = name .. " " .. level end
  assert(e:AddNode("Osc", P.a))
  e:ProcessEvent(asLua(move(P.a)))
  assert(not e:IsAtRest())
  e:Update(1000)
  -- At level 1: the window takes only a level above the one pending, 0
  -- at rest.
  same(asked, {"Osc 1"}, "help")
  e:Update(1000)
  same(asked, {"Osc 1"}, "help once")
  ShowHelp = nil
end

-- ---- View: zoom about the pointer, pan following it ----
local function near(a, b) return math.abs(a.x - b.x) < 1e-9 and math.abs(a.y - b.y) < 1e-9 end
do
  local s = session()
  s:add("Osc", P.a)
  local e = s.plain
  local pointer = Vec2(260, 310)
  s:send({move(pointer), wheel(2)})
  assert(math.abs(e:GetZoom() - 1.21) < 1e-12 and math.abs(s.native:GetZoom() - 1.21) < 1e-6)
  local x, y = e:_ToDocument(pointer)
  assert(math.abs(x - 260) < 1e-9 and math.abs(y - 310) < 1e-9, "the point under the pointer moved")
  s:send({wheel(-2)})
  assert(math.abs(e:GetZoom() - 1) < 1e-12 and near(e:GetTitlePosition(1), P.a))
  -- The zoom stays within its range; a wheel event's (0, 0) is no pointer.
  s:send({wheel(1000)})
  assert(e:GetZoom() == 20 and near(Vec2(e:_ToDocument(pointer)), Vec2(260, 310)))
  s:send({wheel(-5000)})
  assert(e:GetZoom() == 0.05)
  s:send({wheel(1000)})
  -- Command-drag on empty space pans by the pointer's way.
  e:SetZoom(1, 1) s.native:SetZoom(1, 1)
  e:SetPan(Vec2(0, 0)) s.native:SetPan(Vec2(0, 0))
  s:send(dragFrom(P.empty, Vec2(P.empty.x - 120, P.empty.y + 40), kCommand))
  assert(e:GetPan() == Vec2(-120, 40) and s.native:GetPan() == e:GetPan())
  assert(e:GetTitlePosition(1) == Vec2(P.a.x - 120, P.a.y + 40))
  assert(e.history:Counts() == 1, "zoom and pan are no undo steps")
  s:save()
  s.native:Close()
end

-- SetZoom and SetPan refuse what is not finite or out of range.
do
  local e = Editor()
  for _, z in ipairs({0 / 0, 1 / 0, -1, 0, 0.01, 100, "2"}) do
    e:SetZoom(z, 1)
    assert(e:GetZoom() == 1, tostring(z))
  end
  e:SetZoom(2.5, 0)
  assert(e:GetZoom() == 2.5)
  for _, p in ipairs({Vec2(0 / 0, 0), Vec2(1 / 0, 0), Vec2(0, -1 / 0), Vec2(1e300, 0), 5, nil}) do
    e:SetPan(p)
    assert(e:GetPan() == Vec2(0, 0), tostring(p))
  end
  e:SetPan(Vec2(-30, 12.5))
  assert(e:GetPan() == Vec2(-30, 12.5))
end

-- ---- Keys: the quick-add digits, fitting, transport ----
do
  local s = session()
  local e = s.plain
  s:send({move(P.c), key(49), key(57, 2)})
  assert(e:GetNodeInfo(1).type == "Osc" and e:GetNodeInfo(1).position == P.c)
  assert(e:GetNodeInfo(2).type == "Output" and e:GetNodeInfo(2).position == P.c)
  assert(e.history:Counts() == 2, "each digit is one step")
  s:send({move(Vec2(790, 590)), key(50)})
  s:send({key(48)})
  assert(e:GetZoom() ~= 1)
  for _, id in ipairs(e:GetNodeIds()) do
    local info = e:GetNodeInfo(id)
    assert(info.min.x >= 0 and info.min.y >= 0 and info.max.x <= 800 and info.max.y <= 600, "not fitted")
  end
  s:save()
  -- Without an engine the transport keys only say so.
  local before = s:save()
  s:send({key(32), key(13), key(114)})
  assert(s:save() == before and e.statusText:find("No audio engine", 1, true))
  s.native:Close()
end

-- With an engine: play, stop, rewind, and notes recorded into the selected
-- "Notes" node at the playhead, written to the transcript for replays.
do
  local s = session(true)
  local ed, engine = s.native, s.engine
  local function nativeKey(k) ed:ProcessEvent(asNative(key(k))) end
  nativeKey(32)
  assert(engine:IsPlaying())
  nativeKey(32)
  assert(not engine:IsPlaying())
  engine:SetPlayhead(2)
  nativeKey(13)
  assert(engine:GetPlayhead() == 0)
  nativeKey(114)
  assert(ed:PrintSceneGraph():find("status Select a ?Notes? node", 1, true))
  ed:ProcessEvent(asNative(rightPress(P.a)))
  ed:EnterText("Notes")
  nativeKey(114)
  local function note(kind, number, velocity)
    local n = NewMidiEvent()
    n:SetType(kind)
    n:SetNoteNumber(number)
    n:SetVelocity(velocity)
    ed:HandleMidiEvent(n)
    ed:Tick(1)
  end
  note("NoteOn", 60, 0.5)
  engine:SetPlayhead(0.25)
  note("NoteOn", 64, 1)
  engine:SetPlayhead(0.5)
  note("NoteOff", 60, 0)
  engine:SetPlayhead(0.75)
  local mark = #lines(ed:GetTranscriptPath())
  nativeKey(114)   -- the take ends; note 64 still held ends here
  local recorded = lines(ed:GetTranscriptPath())
  local last = recorded[#recorded]
  assert(#recorded > mark and last:find("^editor:AddNotes%(1, {{0, 0%.5, 261%.6[%d]*, 0%.5}, {0%.25, 0%.75, 329%.6[%d]*, 1}}%)$"),
         last)
  local saved = ed:Save()
  assert(saved:find('\nnote 1 0 0.5 261.6', 1, true) and saved:find('\nnote 1 0.25 0.75 329.6', 1, true), saved)
  -- A replay has no MIDI and no engine, and ends with the same document.
  local fresh = NewNativeEditor()
  fresh:HoldTicks(true)
  assert(fresh:PlayTranscript(ed:GetTranscriptPath()))
  assert(fresh:Save() == saved)
  -- The take was one step.
  ed:Undo()
  assert(not ed:Save():find("note"))
  fresh:Close()
  ed:Close()
end

-- ---- Modes: each shows its line while on ----
do
  local ed = NewNativeEditor()
  ed:HoldTicks(true)
  ed:Resize(800, 600)
  for _, case in ipairs({{"BeginConnectionMode", "Connection mode"}, {"SetFullScreen", "Full screen"},
                         {"SetStatistics", "0 nodes, 0 cables"}, {"SetShowCPULoad", "CPU load"},
                         {"SetPerformanceMode", "Performance mode"}, {"SetProfilingMode", "Profiling"}}) do
    local method = case[1]
    local off = method == "BeginConnectionMode" and "EndConnectionMode" or method
    assert(not ed:PrintSceneGraph():find("mode " .. case[2], 1, true), method)
    if method == "BeginConnectionMode" then ed[method](ed) else ed[method](ed, true) end
    assert(ed:PrintSceneGraph():find("mode " .. case[2], 1, true), method .. " shows nothing")
    if off == "EndConnectionMode" then ed[off](ed) else ed[off](ed, false) end
    assert(not ed:PrintSceneGraph():find("mode " .. case[2], 1, true), method .. " stays")
  end
  ed:EvalLua("assert(editor:GetHelp():find('Connection mode', 1, true) and editor:GetHelp():find('Profiling', 1, true))")
  ed:Close()
end

-- Connection mode: an output pressed, then an input pressed, connect.
do
  local s = session()
  s:add("Osc", P.a) s:add("Filter", P.b)
  s.native:BeginConnectionMode() s.plain:BeginConnectionMode()
  s:send(click(s.plain:GetPortPosition(1, "out")))
  s:send({move(P.empty)})
  s:send(click(s.plain:GetPortPosition(2, "in")))
  assert(s:save():find('cable 1 "out" 2 "in"', 1, true))
  s.native:Close()
end

-- ---- A "Sample" node's file: asked for by a double-click, kept ----
local function u16(n) return string.char(math.floor(n / 256) % 256, n % 256) end
local function u32(n) return u16(math.floor(n / 65536) % 65536) .. u16(n % 65536) end
local function aiff(values)
  local data = {}
  for i, v in ipairs(values) do data[i] = u16(v) end
  data = table.concat(data)
  local rate = u16(0x400E) .. u16(0xAC44) .. string.rep("\0", 6)
  local comm = "COMM" .. u32(18) .. u16(1) .. u32(#values) .. u16(16) .. rate
  local ssnd = "SSND" .. u32(8 + #data) .. u32(0) .. u32(0) .. data
  local body = "AIFF" .. comm .. ssnd
  return "FORM" .. u32(#body) .. body
end
do
  local file = aiff({0x4000, 0x2000, 0xC000})
  local ed = NewNativeEditor()
  ed:HoldTicks(true)
  ed:Resize(800, 600)
  ed:SetListener({file = file})
  ed:ProcessEvent(asNative(rightPress(P.a)))
  ed:EnterText("Sample")
  for _, ev in ipairs(doubleClick(P.a)) do ed:ProcessEvent(asNative(ev)) end
  local calls = ed:GetListenerCalls()
  same(calls[#calls], {"GetFile", "AIFF"}, "asked")
  local saved = ed:Save()
  assert(saved:find("\nsample 1 ", 1, true), saved)
  local again = NewNativeEditor(saved)
  again:HoldTicks(true)
  assert(again:Save() == saved)
  -- Not an AIFF file: nothing changes, the status line says why.
  ed:SetListener({file = "not a sound"})
  for _, ev in ipairs(doubleClick(P.a)) do ed:ProcessEvent(asNative(ev)) end
  assert(ed:Save() == saved)
  ed:EvalLua("assert(editor.statusText:find('does not read', 1, true))")
  ed:Undo()
  assert(not ed:Save():find("sample"))
  ed:Close()
  again:Close()
end

-- ---- Checked input: nothing odd raises or changes the document ----
do
  local e = Editor()
  e:Resize(800, 600)
  assert(e:AddNode("Osc", P.a))
  e:SelectNodes({1})
  local saved, state = e:Save(), e:PrintStateGraph()
  local nan = 0 / 0
  for i, bad in ipairs({
    "MouseDown", 42, {}, {type = "Nothing"}, {type = 3},
    {type = Event.MouseDown, button = 1},
    {type = Event.MouseDown, button = 1, position = Vec2(nan, 0)},
    {type = Event.MouseDown, button = 1, position = Vec2(1e300, 0)},
    {type = Event.MouseDown, button = 7, position = P.a},
    {type = Event.MouseDown, button = 1.5, position = P.a},
    {type = Event.MouseDown, button = 1, position = P.a, modifiers = "Shift"},
    {type = Event.MouseDown, button = 1, position = P.a, doubleClick = "yes"},
    {type = Event.MouseDown, button = 1, position = {x = "1", y = 2}},
    {type = Event.Key, key = -1}, {type = Event.Key, key = 0.5}, {type = Event.Key, key = 1 / 0},
    {type = Event.MouseWheel, wheelRotation = nan}, {type = Event.MouseWheel, wheelRotation = 1e9},
    {type = Event.MouseUp, button = 1, position = P.a},                       -- release without press
    {type = Event.MouseDrag, button = 1, position = P.b},                      -- drag without press
    {type = Event.Key, key = 0x10FFFF}, {type = Event.Zoom}, {type = Event.Tap},
  }) do
    e:ProcessEvent(bad)
    assert(e:Save() == saved and e:PrintStateGraph() == state, "event " .. i .. " changed something")
  end
  assert(e.statusText:find("Ignored an event", 1, true) or e.statusText == "")
  for _, text in ipairs({"", string.rep("x", 70000), "\0", 5, nil, {}}) do
    e:EnterText(text)
    e:InsertPlugin(text)
    e:EnterFile(text)
  end
  assert(#e:GetNodeIds() == 1)
end

-- A fault inside the scripts: with strict off it is printed, shown, and the
-- gesture's partial edit undone; strict on raises it.
do
  local Document = require 'Document'
  local e = Editor()
  e:Resize(800, 600)
  assert(e:AddNode("Osc", P.a))
  local saved = e:Save()
  local plainMove = e.scene.MoveNodes
  e.scene.MoveNodes = function(scene, moved)
    plainMove(scene, moved)
    error("a fault while moving")
  end
  local ok, message = pcall(e.ProcessEvent, e, asLua(press(P.a)))
  assert(ok)
  ok, message = pcall(e.ProcessEvent, e, asLua(drag(moved(P.a, 50, 0))))
  assert(not ok and message:find("a fault while moving", 1, true), "strict mode raised nothing")
  Shared.strict = false
  e:ProcessEvent(asLua(press(P.a)))
  e:ProcessEvent(asLua(drag(moved(P.a, 50, 0))))
  assert(e:Save() == saved and e.statusText:find("Internal error: .*a fault while moving"), e.statusText)
  e:ProcessEvent(asLua(release(moved(P.a, 50, 0))))
  assert(e:Save() == saved and e.history:Counts() == 1)
  e.scene.MoveNodes = plainMove
  -- A fault inside one edit leaves the document as it was.
  local setValue = Document.SetValue
  Document.SetValue = function(doc, r, name, value)
    r.values[name] = value
    error("a fault while setting")
  end
  e:ProcessEvent(asLua(press(e:GetValuePosition(1, "pitch"), 0, true)))
  e:EnterText("3")
  Document.SetValue = setValue
  assert(e:Save() == saved and e.history:Counts() == 1 and e.statusText:find("a fault while setting", 1, true))
  Shared.strict = true
end

print("EditorGestures.lua: ok")
