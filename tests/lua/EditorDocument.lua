-- The editor scripts' document through their script surface: node kinds
-- built and wired, saved bytes read back the same, placeholders, undo and
-- redo by the difference, and the globals the scripts leave alone.

-- The globals the native side's chunks write: the scripts must never write
-- them. Any write while this test runs fails it.
local reserved = {"editor", "event", "state", "stateString", "buf", "theme", "windowName", "changed",
                  "zoom", "pan", "exited", "dot", "sg", "states", "lua", "drawable", "engine",
                  "globalRenderer"}
local isReserved = {}
for _, name in ipairs(reserved) do isReserved[name] = true end
setmetatable(_G, {__newindex = function(t, k, v)
  if isReserved[k] then error("the scripts wrote the global '" .. k .. "'", 2) end
  rawset(t, k, v)
end})

require 'init'
require 'Editor'

local function fails(pattern, ok, message)
  assert(not ok, "no failure; expected " .. pattern)
  assert(tostring(message):find(pattern, 1, true), tostring(message))
end

-- ---- Eight kinds, built and wired ----
local buildKinds = dofile(arg[0]:gsub("[^/]*$", "") .. "support/EightKinds.lua")
local function build()
  local e = Editor()
  return e, buildKinds(e)
end

local e, id = build()
local ids = e:GetNodeIds()
assert(#ids == 8 and ids[1] == id.osc and ids[8] == id.out, table.concat(ids, " "))
local info = e:GetNodeInfo(id.out)
assert(info.type == "Output" and info.title == "Out 1" and info.position.x == 700 and info.position.y == 350)
assert(info.min.x < 700 and info.max.x > 700 and info.min.y < info.max.y)
assert(e:GetNodeInfo(id.expr).type == "Expr" and e:GetNodeInfo(id.sub).type == "Sub-patch")
assert(e:GetNodeInfo(id.unit).type == "Unit" and e:GetNodeInfo(id.unit).title == "Nobody: No Such Unit")
assert(e:GetAudioNode(id.filter):GetInput("frequency"):GetValue() == 1234.5)
assert(e:GetPortPosition(id.osc, "out") and e:GetPortPosition(id.osc, "nothing") == nil)
assert(e:GetPatch():PrintDot():find("<resonance> resonance", 1, true))

-- Refusals name the problem and leave no undo step behind.
local undoBefore = e:PrintStateGraph()
for _, case in ipairs({
  {"no node type 'Nothing'", e:AddNode("Nothing", Vec2(0, 0))},
  {"an expression needs a formula", e:AddNode("=  ", Vec2(0, 0))},
  {"the formula does not read", e:AddNode("= a * (", Vec2(0, 0))},
  {"takes a position", e:AddNode("Osc", 5)},
  {"takes the node's text", e:AddNode(nil, Vec2(0, 0))},
  {"no node 99", e:ConnectPorts(99, "out", id.out, "out")},
  {"has no output 'nope'", e:ConnectPorts(id.osc, "nope", id.out, "out")},
  {"has no input 'nope'", e:ConnectPorts(id.osc, "out", id.out, "nope")},
  {"a node id is a whole number", e:ConnectPorts(1.5, "out", id.out, "out")},
  {"no cable into input 'sync'", e:DisconnectPort(id.osc, "sync")},
  {"a value is a finite number", e:SetInputValue(id.osc, "pitch", 0 / 0)},
  {"a value is a finite number", e:SetInputValue(id.osc, "pitch", "1")},
  {"has no input 'x'", e:SetInputValue(id.osc, "x", 1)},
  {"a node id is a whole number", e:MoveNode(0, Vec2(0, 0))},
  {"takes a position", e:MoveNode(id.osc, Vec2(0, 0 / 0))},
  {"no node 42", e:RemoveNode(42)},
  {"is not a sub-patch", e:EnterPatch(id.osc)},
}) do
  fails(case[1], case[2], case[3])
end
assert(e:PrintStateGraph() == undoBefore, "a refused edit left an undo step")

-- A new cable into an input replaces the old one; the same cable again is
-- no new step.
assert(e:ConnectPorts(id.osc, "out", id.filter, "in"))
assert(e:PrintStateGraph() == undoBefore)

-- ---- Save, Load: same bytes, same patch, same scene ----
local saved = e:Save()
assert(saved:sub(1, 16) == "velbrin-patch 1\n", saved:sub(1, 40))
assert(e:Changed())
e:UpdateSavedState()
assert(not e:Changed())
-- Marked changed (a replayed document in no file), until marked saved again.
e:MarkChanged()
assert(e:Changed() and e:Save() == saved)
e:UpdateSavedState()
assert(not e:Changed())
local loaded = Editor.Load(saved)
assert(loaded:Save() == saved)
assert(loaded:PrintDot() == e:PrintDot())
-- The selection is not saved: without one, the scenes are alike.
e:SelectNodes({})
assert(loaded:PrintSceneGraph() == e:PrintSceneGraph())
assert(loaded:GetAudioNode(id.filter):GetInput("frequency"):GetValue() == 1234.5)
-- The saved text is the same for the same document built again.
assert(build():Save() == saved)

-- ---- Hostile bytes: clean errors, nothing run ----
ranHostile = false
local hostile = {
  "", "\n", "velbrin-patch", "velbrin-patch 1", "velbrin-patch x\n", "VELBRIN-PATCH 1\n",
  "ranHostile = true\n", "return os.exit(1)\n", string.dump(function() ranHostile = true end),
  "\27LJ\2", "velbrin-patch 2\n", "velbrin-patch 999999999999\n",
  "velbrin-patch 1\nnode 1 \"Osc\" 0 0 \"a\"\nnode 1 \"Osc\" 0 0 \"b\"\n",
  "velbrin-patch 1\nnode 99999999999 \"Osc\" 0 0 \"a\"\n",
  "velbrin-patch 1\nnode 1 \"Osc\" 1e999 0 \"a\"\n",
  "velbrin-patch 1\nnode 1 \"Osc\" nan 0 \"a\"\n",
  "velbrin-patch 1\nnode 1 \"Osc\" 0x10 0 \"a\"\n",
  "velbrin-patch 1\nnode 1 \"Osc\" 0 0 \"a\\q\"\n",
  "velbrin-patch 1\nnode 1 \"Osc\" 0 0 \"a\n",
  "velbrin-patch 1\nnode 1 \"Osc\" 0 0  \"a\"\n",
  "velbrin-patch 1\nnode 1 \"Osc\" 0 0 \"a\" \n",
  "velbrin-patch 1\nnode 1 \"Unit\" 0 0 \"a\"\nunit 1 \"X: Y\" ab=c\n",
  "velbrin-patch 1\nnode 1 \"Unit\" 0 0 \"a\"\nunit 1 \"X: Y\" AB==\n",
  "velbrin-patch 1\nnode 1 \"Unit\" 0 0 \"a\"\nunit 1 \"X: Y\" A===\n",
  "velbrin-patch 1\ncable 1 \"out\" 2 \"in\"\n",
  "velbrin-patch 1\nvalue 1 \"in\" 2\n",
  "velbrin-patch 1\nnode 1 \"Osc\" 0 0 \"a\"\nvalue 1 \"pitch\" 1\nvalue 1 \"pitch\" 2\n",
  "velbrin-patch 1\nnode 1 \"Osc\" 0 0 \"a\"\nnode 2 \"Osc\" 0 0 \"a\"\ncable 1 \"out\" 2 \"pitch\"\n" ..
    "cable 1 \"out\" 2 \"pitch\"\n",
  "velbrin-patch 1\nnode 1 \"Sub-patch\" 0 0 \"s\"\nsub 1\n",
  "velbrin-patch 1\nend\n",
  "velbrin-patch 1\nnode 1 \"Output\" 0 0 \"o\"\nchannel 1 64\n",
  "velbrin-patch 1\nview 0 0 0\n",
  "velbrin-patch 1\nfrobnicate 1\n",
  "velbrin-patch 1\nnode 1 \"" .. string.rep("x", 70000) .. "\" 0 0 \"a\"\n",
  -- Samples and recorded notes.
  "velbrin-patch 1\nnode 1 \"Sample\" 0 0 \"s\"\nsample 1 -\n",
  "velbrin-patch 1\nnode 1 \"Sample\" 0 0 \"s\"\nsample 1 AB==\nsample 1 AB==\n",
  "velbrin-patch 1\nnode 1 \"Sample\" 0 0 \"s\"\nsample 1 A===\n",
  "velbrin-patch 1\nsample 1 AB==\n",
  "velbrin-patch 1\nnode 1 \"Notes\" 0 0 \"n\"\nnote 1 -1 0 440 1\n",
  "velbrin-patch 1\nnode 1 \"Notes\" 0 0 \"n\"\nnote 1 2 1 440 1\n",
  "velbrin-patch 1\nnode 1 \"Notes\" 0 0 \"n\"\nnote 1 0 1 0 1\n",
  "velbrin-patch 1\nnode 1 \"Notes\" 0 0 \"n\"\nnote 1 0 1 440 1.5\n",
  "velbrin-patch 1\nnode 1 \"Notes\" 0 0 \"n\"\nnote 1 0 1 440\n",
  "velbrin-patch 1\nnode 1 \"Notes\" 0 0 \"n\"\nnote 1 0 1e999 440 1\n",
}
-- Nested 33 deep: one more than allowed.
local deep = {"velbrin-patch 1"}
for i = 1, 33 do deep[#deep + 1] = "node 1 \"Sub-patch\" 0 0 \"s\"" deep[#deep + 1] = "sub 1" end
for i = 1, 33 do deep[#deep + 1] = "end" end
hostile[#hostile + 1] = table.concat(deep, "\n") .. "\n"
-- Every truncation of a good save.
for i = 1, #saved - 1 do
  if saved:sub(i, i) ~= "\n" then hostile[#hostile + 1] = saved:sub(1, i) end
end
math.randomseed(7)
for _ = 1, 200 do
  local t = {}
  for i = 1, math.random(1, 64) do t[i] = string.char(math.random(0, 255)) end
  hostile[#hostile + 1] = table.concat(t)
end

local survivor = Editor.Load(saved)
for i, bytes in ipairs(hostile) do
  local ok, message = pcall(Editor.Load, bytes)
  assert(not ok, "hostile bytes " .. i .. " loaded: " .. bytes:sub(1, 80))
  assert(type(message) == "string" and message:find("^cannot load the patch: "), tostring(message))
  -- Paste and a file change nothing and raise nothing; sub-patch import
  -- changes nothing and raises why.
  survivor:Paste(bytes)
  fails("cannot load the patch: ", pcall(survivor.LoadSubPatch, survivor, bytes))
  survivor:EnterFile(bytes)
end
assert(not ranHostile)
assert(survivor:Save() == saved)
local _, newer = pcall(Editor.Load, "velbrin-patch 7\n")
assert(newer:find("version 7") and newer:find("version 1"), newer)
-- 32 deep is allowed.
local ok32 = {"velbrin-patch 1"}
for i = 1, 32 do ok32[#ok32 + 1] = "node 1 \"Sub-patch\" 0 0 \"s\"" ok32[#ok32 + 1] = "sub 1" end
for i = 1, 32 do ok32[#ok32 + 1] = "end" end
assert(Editor.Load(table.concat(ok32, "\n") .. "\n"))

-- ---- Strings and numbers come back exactly ----
local odd = Editor()
local n1 = assert(odd:AddNode("Mult", Vec2(0.1, -3.5e-5)))
assert(odd:SetInputValue(n1, "a", 1 / 3))
assert(odd:SetInputValue(n1, "b", -0.0))
local back = Editor.Load(odd:Save())
assert(back:GetNodeInfo(n1).position.x == Vec2(0.1, 0).x)
assert(back:GetNodeInfo(n1).position.y == Vec2(0, -3.5e-5).y)
assert(back:GetAudioNode(n1):GetInput("a"):GetValue() == odd:GetAudioNode(n1):GetInput("a"):GetValue())
assert(back:Save() == odd:Save())

-- ---- Placeholders: an unknown type keeps its record and cables ----
local future = table.concat({
  "velbrin-patch 1",
  "node 1 \"Osc\" 0 0 \"Osc\"",
  "node 2 \"Quantum Filter\" 100 0 \"Quantum \\\"QF\\\"\"",
  "value 2 \"warp\" 0.25",
  "node 3 \"Output\" 200 0 \"Out 1\"",
  "channel 3 0",
  "cable 1 \"out\" 2 \"in\"",
  "cable 2 \"out\" 3 \"out\"",
  ""}, "\n")
local p = Editor.Load(future)
local pinfo = p:GetNodeInfo(2)
assert(pinfo.type == "Quantum Filter" and pinfo.title == 'Quantum "QF"')
assert(p:GetAudioNode(2) == nil)
assert(p:GetPortPosition(2, "in") and p:GetPortPosition(2, "out") and p:GetPortPosition(2, "warp"))
fails("placeholder", p:ConnectPorts(1, "out", 2, "in"))
assert(p:Save() == "velbrin-patch 1\nview 1 0 0\n" .. future:sub(17))
-- It survives moves, copies and undo.
assert(p:MoveNode(1, Vec2(5, 5)))
p:Undo()
assert(p:Save() == "velbrin-patch 1\nview 1 0 0\n" .. future:sub(17))

-- ---- Undo and redo by the difference ----
do
  local u, uid = build()
  local steps = {
    function() return u:AddNode("Noise", Vec2(10, 10)) end,
    function() return u:ConnectPorts(uid.osc, "out", uid.out, "out") end,
    function() return u:DisconnectPort(uid.expr, "b") end,
    function() return u:SetInputValue(uid.filter, "resonance", 0.7) end,
    function() return u:MoveNode(uid.env, Vec2(-5, -5)) end,
    function() return u:RemoveNode(uid.filter) end,
    function() u:SelectNodes({uid.note, uid.osc}) u:DeleteSelection() return true end,
    function() u:SelectNodes({uid.env, uid.expr}) u:Paste(u:Copy()) return true end,
    function() u:LoadSubPatch(saved) return true end,
    function() return u:InsertPlugin("Nobody: Other") end,
  }
  -- Nodes no step removes keep their audio node: a mark set on it behind
  -- the document's back (a value on an input without cable or value in the
  -- document) stays through every undo and redo; a node made anew loses it.
  local marks = {}
  local extra1 = assert(u:AddNode("Mult", Vec2(900, 10)))
  local extra2 = assert(u:AddNode("Delay", Vec2(900, 90)))
  assert(u:ConnectPorts(extra1, "product", extra2, "in"))
  for _, nid in ipairs({uid.env, uid.unit, extra1, extra2}) do
    local node = u:GetAudioNode(nid)
    for _, name in ipairs(node:GetInputNames()) do
      if not u:Save():find(" " .. nid .. ' "' .. name .. '"', 1, true) then
        node:GetInput(name):SetFallback(0.125)
        marks[#marks + 1] = {nid, name}
        break
      end
    end
  end
  assert(#marks == 4, #marks)
  local function marked()
    for _, m in ipairs(marks) do
      if u:GetAudioNode(m[1]):GetInput(m[2]):GetValue() ~= 0.125 then return false end
    end
    return true
  end
  local before, after = {}, {}
  for i, step in ipairs(steps) do
    before[i] = u:Save()
    u:UpdateSavedState()
    assert(not u:Changed())
    assert(step(), "step " .. i)
    assert(u:Changed())
    after[i] = u:Save()
    assert(after[i] ~= before[i], "step " .. i .. " changed nothing")
  end
  for i = #steps, 1, -1 do
    u:Undo()
    assert(u:Save() == before[i], "undo of step " .. i)
    assert(marked(), "undo of step " .. i .. " made an untouched node anew")
  end
  for i = 1, #steps do
    u:Redo()
    assert(u:Save() == after[i], "redo of step " .. i)
    assert(marked(), "redo of step " .. i .. " made an untouched node anew")
  end
  -- The live patch equals a patch loaded from the same bytes: every
  -- unmarked input of every node reads the same value.
  local function sameAudio(live)
    local loaded = Editor.Load(live:Save())
    for _, nid in ipairs(live:GetNodeIds()) do
      local a, b = live:GetAudioNode(nid), loaded:GetAudioNode(nid)
      assert((a == nil) == (b == nil))
      for _, name in ipairs(a and a:GetInputNames() or {}) do
        local skip = false
        for _, m in ipairs(marks) do skip = skip or (m[1] == nid and m[2] == name) end
        if not skip then
          assert(a:GetInput(name):GetValue() == b:GetInput(name):GetValue(), nid .. " " .. name)
        end
      end
    end
  end
  sameAudio(u)
  for _ = 1, #steps do u:Undo() end
  sameAudio(u)
  for _ = 1, #steps do u:Redo() end
  assert(Editor.Load(u:Save()):Save() == u:Save())
  u:Undo()
  u:AddNode("Noise", Vec2(0, 0))
  u:Redo()      -- a new edit dropped what could be redone
  assert(u:GetNodeInfo(u:GetNodeIds()[#u:GetNodeIds()]).type == "Noise")
  u:ClearHistory()
  local s = u:Save()
  u:Undo()
  assert(u:Save() == s)
end

-- Undo is bounded.
do
  local h = Editor()
  local nid = h:AddNode("Mult", Vec2(0, 0))
  for i = 1, 300 do h:SetInputValue(nid, "a", i) end
  local count = 0
  while true do
    local s = h:Save()
    h:Undo()
    if h:Save() == s then break end
    count = count + 1
  end
  assert(count == 200, count)
end

-- ---- Copy and paste: the selection and its inner cables; a paste selects
-- what it added ----
do
  local a, aid = build()
  a:SelectNodes({aid.osc, aid.filter, aid.out, 1000, aid.osc})
  assert(#a:GetSelection() == 3)
  local bytes = a:Copy()
  local b = Editor()
  b:Paste(bytes)
  local added = b:GetSelection()
  assert(#added == 3 and added[1] == 1)
  assert(b:GetNodeInfo(1).position.x == 120 and b:GetNodeInfo(1).position.y == 380)
  assert(b:Save():find('cable 1 "out" 2 "in"', 1, true))
  assert(not b:Save():find('cable 4', 1, true))
  b:Paste(bytes)
  assert(b:GetSelection()[1] == 4 and #b:GetNodeIds() == 6)
  b:Undo()
  assert(#b:GetNodeIds() == 3)
end

-- ---- Zoom and pan: read back; positions stay view points ----
do
  local z = Editor()
  z:SetZoom(2, 3)
  assert(z:GetZoom() == 2)
  z:SetZoom(0 / 0, 1)
  z:SetZoom(-1, 1)
  assert(z:GetZoom() == 2)
  z:SetPan(Vec2(10, -20))
  assert(z:GetPan().x == 10 and z:GetPan().y == -20)
  local nid = z:AddNode("Osc", Vec2(110, 80))
  assert(z:GetNodeInfo(nid).position.x == 110 and z:GetNodeInfo(nid).position.y == 80)
  assert(z:Save():find('node 1 "Osc" 50 50 "Osc"', 1, true))
  local zz = Editor.Load(z:Save())
  assert(zz:GetZoom() == 2 and zz:GetPan().x == 10)
end

-- ---- Positions and the view within single precision ----
-- The scene keeps them as single-precision numbers: a patch placing a node
-- beyond that range does not load, and nothing the editor does writes one,
-- so whatever it saves reads back: fitting nodes at the range's edge,
-- zooming about a point far out, adding or dragging where a tiny zoom
-- would carry a node past it.
do
  local Format = require 'Format'
  local edge = Format.Number(Format.maxCoordinate)
  fails("line 2: a node's position is out of range",
        pcall(Editor.Load, 'velbrin-patch 1\nnode 1 "Mixer4x1" 1e+39 310 "Mixer4x1"\n'))
  local function readsBack(x, what)
    local saved = x:Save()
    local ok, again = pcall(Editor.Load, saved)
    assert(ok, what .. ": " .. tostring(again) .. "\n" .. saved)
    local session = x:SaveSession()
    if session then assert(pcall(Editor.LoadSession, session), what) end
  end
  local function at(view, x, y)
    local e = Editor.Load("velbrin-patch 1\n" .. (view and "view " .. view .. "\n" or "") ..
                          'node 1 "Mixer4x1" ' .. x .. " " .. y .. ' "Mixer4x1"\n')
    e:Resize(800, 600)
    return e
  end
  local function event(e, t) t.modifiers = t.modifiers or {} t.position = t.position or Vec2(0, 0) e:ProcessEvent(t) end
  local fit = at(nil, edge, edge)
  event(fit, {type = Event.Key, key = 48})   -- "0": zoom to fit
  readsBack(fit, "fitted at the edge")
  local far = at("1e-40 0 0", 0, 0)
  event(far, {type = Event.MouseMove, position = Vec2(700, 500)})
  event(far, {type = Event.MouseWheel, wheelRotation = 3})
  readsBack(far, "zoomed far out")
  local added = at("0.05 -" .. edge .. " 0", 0, 0)
  local id, why = added:AddNode("Osc", Vec2(400, 300))
  assert(not id and why:find("out of range", 1, true), tostring(why))
  readsBack(added, "added past the edge")
  local dragged = at("1e-37 0 0", 0, 0)
  local title = dragged:GetTitlePosition(1)
  event(dragged, {type = Event.MouseDown, button = 1, position = title})
  event(dragged, {type = Event.MouseDrag, button = 1, position = title + Vec2(200, 0)})
  readsBack(dragged, "dragged past the edge")   -- mid-drag, as a host may save
  event(dragged, {type = Event.MouseUp, button = 1, position = title + Vec2(200, 0)})
  readsBack(dragged, "dropped past the edge")
end

-- ---- Values within single precision ----
-- The engine keeps an input's value as a single-precision number, where
-- one beyond the range plays as an infinity (silence): a patch setting
-- such a value does not load, naming its line, no edit sets one, and a
-- drag past the largest value holds it there, so what the editor saves
-- reads back. The largest values load and save as they are; so does a
-- number that rounds to the largest float (3.4028235e+38, as tools print
-- it), which the engine keeps as the largest float.
do
  local Format = require 'Format'
  local function osc(amplitude)
    return 'velbrin-patch 1\nnode 1 "Osc" 0 0 "Osc"\nvalue 1 "amplitude" ' .. amplitude .. "\n"
  end
  for _, far in ipairs({"3.5e+38", "-1e+39", "1e+308", "3.4028236e+38", "3.4028235677973366e+38",
                        "-3.4028235677973366e+38"}) do
    fails("line 3: a value is out of range", pcall(Editor.Load, osc(far)))
  end
  -- Whether a saved patch sets the amplitude to that text.
  local function sets(bytes, amplitude)
    return bytes:find('\nvalue 1 "amplitude" ' .. amplitude .. "\n", 1, true) ~= nil
  end
  local function readsBack(x, what)
    local ok, back = pcall(Editor.Load, x:Save())
    assert(ok, what .. ": " .. tostring(back))
    local session = x:SaveSession()
    if session then assert(pcall(Editor.LoadSession, session), what) end
    return back
  end
  local function event(e, t) t.modifiers = t.modifiers or {} t.position = t.position or Vec2(0, 0) e:ProcessEvent(t) end
  local edge = Editor.Load(osc("3.4e+38"))
  local amplitude = edge:GetAudioNode(1):GetInput("amplitude")
  assert(amplitude:GetValue() > 3.39e38 and amplitude:GetValue() < 3.41e38)
  assert(sets(readsBack(edge, "loaded at 3.4e+38"):Save(), "3.4e+38"))
  for _, bad in ipairs({3.5e38, -1e39, 1e308, math.huge, 0 / 0}) do
    local ok, why = edge:SetInputValue(1, "amplitude", bad)
    assert(not ok and why:find("single precision", 1, true), tostring(why))
  end
  assert(amplitude:GetValue() > 3.39e38 and sets(edge:Save(), "3.4e+38"))
  assert(edge:SetInputValue(1, "amplitude", -Format.maxCoordinate))
  assert(sets(edge:Save(), "-" .. Format.Number(Format.maxCoordinate)))
  -- Rounding to the largest float: loaded or set, kept as written, played
  -- as the largest float. The bound and beyond are refused by an edit too.
  for _, text in ipairs({"3.4028235e+38", "-3.4028235e+38", "3.40282347e+38", "-3.40282347e+38"}) do
    local want = text:sub(1, 1) == "-" and -Format.maxCoordinate or Format.maxCoordinate
    local loaded = Editor.Load(osc(text))
    assert(loaded:GetAudioNode(1):GetInput("amplitude"):GetValue() == want, text)
    assert(sets(readsBack(loaded, "loaded at " .. text):Save(), text), text)
    assert(edge:SetInputValue(1, "amplitude", tonumber(text)), text)
    assert(amplitude:GetValue() == want and sets(edge:Save(), text), text)
  end
  for _, bad in ipairs({3.4028236e38, -3.4028236e38, 3.4028235677973366e38, -3.4028235677973366e38}) do
    local ok, why = edge:SetInputValue(1, "amplitude", bad)
    assert(not ok and why:find("single precision", 1, true), tostring(why))
  end
  -- What Format.Problem lets through is what the reader takes back: edits
  -- are refused by it.
  for _, v in ipairs({3.4e38, Format.maxCoordinate, -Format.maxCoordinate, 3.402823466385289e38, -1e39, 1e308,
                      3.4028235e38, -3.4028235677973362e38, 3.4028235677973366e38, -3.4028236e38}) do
    local doc = {nodes = {{id = 1, type = "Osc", x = 0, y = 0, title = "Osc", values = {amplitude = v}}}, cables = {}}
    local problem, read = Format.Problem(doc), Format.Read(Format.Write(doc))
    assert((problem == nil) == (read ~= nil), tostring(v) .. ": " .. tostring(problem))
    assert(problem == nil or problem == "a value would be out of range", problem)
  end
  -- A drag from near the largest value on: it holds there.
  local dragged = Editor.Load(osc("3.4e+38"))
  dragged:Resize(800, 600)
  local at = dragged:GetValuePosition(1, "amplitude")
  event(dragged, {type = Event.MouseDown, button = 1, position = at})
  event(dragged, {type = Event.MouseDrag, button = 1, position = at + Vec2(200, 200)})
  readsBack(dragged, "dragged past the largest value")   -- mid-drag, as a host may save
  event(dragged, {type = Event.MouseUp, button = 1, position = at + Vec2(200, 200)})
  local back = readsBack(dragged, "dropped past the largest value")
  assert(sets(back:Save(), Format.Number(Format.maxCoordinate)), back:Save())
  assert(back:GetAudioNode(1):GetInput("amplitude"):GetValue() == Format.maxCoordinate)
end

-- ---- The view written as the reader takes it ----
-- Whatever zoom and pan the scripts hold, a saved patch and a session
-- carry a view the readers take: the zoom within (0, largest], else 1, and
-- the pan clamped as positions are (not a number is 0).
do
  local max = require('Format').maxCoordinate
  local cases = {
    -- held: zoom, pan x, pan y; read back: the same
    {{0, 0, 0}, {1, 0, 0}},
    {{-1, -1, 1}, {1, -1, 1}},
    {{3.5e38, 3.5e38, -3.5e38}, {max, max, -max}},
    {{1e308, -1e308, 1e300}, {max, -max, max}},
    {{math.huge, math.huge, -math.huge}, {max, max, -max}},
    {{-math.huge, 0 / 0, 2.5}, {1, 0, 2.5}},
    {{0 / 0, 0 / 0, 0 / 0}, {1, 0, 0}},
    {{2, 10, -20}, {2, 10, -20}},
  }
  local patch = 'velbrin-patch 1\nnode 1 "Osc" 0 0 "Osc"\n'
  for _, case in ipairs(cases) do
    local held, want = case[1], case[2]
    local label = string.format("view %s %s %s", tostring(held[1]), tostring(held[2]), tostring(held[3]))
    local e = Editor.Load(patch)
    e.zoom, e.panX, e.panY = held[1], held[2], held[3]
    for _, way in ipairs({{"saved", e:Save(), Editor.Load}, {"session", e:SaveSession(), Editor.LoadSession}}) do
      local ok, back = pcall(way[3], way[2])
      assert(ok, label .. " " .. way[1] .. ": " .. tostring(back))
      assert(back.zoom == want[1] and back.panX == want[2] and back.panY == want[3],
             string.format("%s %s: read back as %s %s %s", label, way[1], tostring(back.zoom), tostring(back.panX),
                           tostring(back.panY)))
    end
  end
end

-- ---- Connect at two points ----
do
  local c = Editor()
  local a = c:AddNode("Osc", Vec2(0, 0))
  local b = c:AddNode("Filter", Vec2(300, 0))
  local from, to = c:GetPortPosition(a, "out"), c:GetPortPosition(b, "in")
  assert(c:Connect(to, from, 1))
  assert(c:Save():find('cable 1 "out" 2 "in"', 1, true))
  assert(c:Connect(from, to, 0))
  assert(not c:Save():find("cable"))
  assert(not c:Connect(Vec2(-999, -999), to, 1))
end

-- ---- Hostile calls: every method with odd arguments either works or
-- raises a Lua error, and leaves an editor that saves and reads back its
-- own bytes ----
do
  local h, hid = build()
  local odd = {nil, 0, -1, 1.5, 0 / 0, 1 / 0, 1e300, 2 ^ 53, "", "Osc", "=", {}, {1, 2, 1e9},
               Vec2(1, 2), Vec2(0 / 0, 1), function() end, true, hid.osc, hid.sub}
  local names = {}
  for name, f in pairs(Editor) do
    if type(f) == "function" and name:sub(1, 1) ~= "_" and name ~= "Load" then names[#names + 1] = name end
  end
  table.sort(names)
  math.randomseed(11)
  for round = 1, 3000 do
    local name = names[(round - 1) % #names + 1]
    local args = {}
    for i = 1, math.random(0, 4) do args[i] = odd[math.random(1, #odd)] end
    local ok, message = pcall(h[name], h, unpack(args, 1, 4))
    assert(ok or type(message) == "string", name)
    if round % 100 == 0 then
      local bytes = h:Save()
      assert(Editor.Load(bytes):Save() == bytes, "after " .. name)
    end
  end
end

-- ---- Contract names and result types ----
assert(type(GetThemeName()) == "string" and GetThemeName() == "Midnight")
local ev = Event()
assert(type(ev.modifiers) == "table")
for _, k in ipairs({"MouseDown", "MouseUp", "MouseDrag", "MouseMove", "MouseEnter", "MouseLeave",
                    "MouseWheel", "Key", "Deactivate", "BeginZoom", "Zoom", "EndZoom", "Tap",
                    "DoubleTap", "LongPress", "LeftButton", "MiddleButton", "RightButton", "ShiftKey",
                    "AltKey", "ControlKey", "CommandKey"}) do
  assert(Event[k] ~= nil, k)
end
local t = Editor()
for _, m in ipairs({"Save", "Copy", "GetFileName", "PrintDot", "PrintSceneGraph", "PrintStateGraph",
                    "PrintLuaGraph"}) do
  assert(type(t[m](t)) == "string", m)
end
assert(type(t:GetZoom()) == "number" and getmetatable(t:GetPan()) == Vec2Meta)
assert(type(t:Changed()) == "boolean" and type(t:ExitPatch()) == "boolean")
assert(t:GetDrawable():GetDot():find("digraph"))
for _, m in ipairs({"Close", "Timer", "Undo", "Redo", "ClearHistory", "DeleteSelection", "SelectAll",
                    "UpdateSavedState", "Activate", "ZoomToFitPatch", "BeginConnectionMode",
                    "EndConnectionMode"}) do
  t[m](t)
end
t:SetRepr("x") t:ProcessEvent(Event()) t:Resize(800, 600) t:Update(3) t:SetFullScreen(1)
t:SetStatistics(true) t:SetShowCPULoad(nil) t:SetPerformanceMode(true) t:SetProfilingMode(nil)
t:EnterText("Osc") t:EnterText(5)
assert(#t:GetNodeIds() == 0, "typed text with no question pending added a node")
local fresh = t:New()
assert(getmetatable(fresh) == Editor and #fresh:GetNodeIds() == 0)
assert(SetTheme("Daylight") and GetThemeName() == "Daylight")
assert(not SetTheme("Nothing") and GetThemeName() == "Daylight")
SetTheme("Midnight")


-- The example patches shipped in the resources read back to their own bytes.
for _, name in ipairs({"chord", "midi-synth", "echo"}) do
  local f = assert(io.open(resourcesDir .. "/" .. name .. ".velbrin", "rb"))
  local bytes = f:read("*a")
  f:close()
  assert(Editor.Load(bytes):Save() == bytes, name)
end
print("EditorDocument.lua: ok, " .. #hostile .. " hostile inputs refused")
