-- The editor scripts' session (a transcript's fresh start): an editor made
-- again from SaveSession's text is the editor it was written from, for the
-- undo and redo steps, the ids of new nodes, the level shown, the selection,
-- the pointer, the question asked, connection mode and what the editor shows
-- of itself; while a gesture is under way there is none; and bytes that are
-- not a session are refused saying why.

require 'init'
require 'Editor'
local Format = require 'Format'

local buildKinds = dofile(arg[0]:gsub("[^/]*$", "") .. "support/EightKinds.lua")

local function fails(pattern, ok, message)
  assert(not ok, "no failure; expected " .. pattern)
  assert(tostring(message):find(pattern, 1, true), tostring(message))
end

-- ---- The editor it was written from ----

local e = Editor()
local id = buildKinds(e)
assert(e:MoveNode(id.osc, Vec2(120, 420)))
assert(e:RemoveNode(id.env))                     -- nextId stays past the removed node's
assert(e:AddNode("Delay", Vec2(50, 50)))
e:Undo()                                         -- a redo step
e:Undo()
assert(e:EnterPatch(id.sub))
e:SelectNodes(e:GetNodeIds())
e:ProcessEvent({type = Event.MouseMove, button = 1, position = Vec2(321, 123), modifiers = {}})
e:ProcessEvent({type = Event.MouseDown, button = Event.RightButton, position = Vec2(40, 60), modifiers = {}})
e:BeginConnectionMode()
e:SetStatistics(true)
e:SetFileName("/somewhere/a \"session\".velbrin")

local text = assert(e:SaveSession())
local f = Editor.LoadSession(text)
assert(f:SaveSession() == text, "a session reads back as it was written")
assert(f:Save() == e:Save())
assert(f:PrintStateGraph() == e:PrintStateGraph(), f:PrintStateGraph())

-- What follows acts on both alike: the typed answer to the question, a key
-- adding at the pointer in the level shown, undo, redo and new ids.
local function both(f1) f1(e) f1(f) assert(f:Save() == e:Save(), e:Save() .. "\n----\n" .. f:Save()) end
both(function(x) x:EnterText("Mult") end)
both(function(x) x:ProcessEvent({type = Event.Key, key = 50, position = Vec2(0, 0), modifiers = {}}) end)
both(function(x) x:EndConnectionMode() x:ExitPatch() end)
for _ = 1, 6 do both(function(x) x:Undo() end) end
for _ = 1, 3 do both(function(x) x:Redo() end) end
both(function(x) assert(x:AddNode("Osc", Vec2(10, 10))) end)
both(function(x) x:DeleteSelection() end)
for _ = 1, 300 do both(function(x) x:Undo() end) end
assert(#e:GetNodeIds() == 0)

-- The steps of a long history share their lines: a step takes far less
-- room than its document.
local h = Editor()
buildKinds(h)
for i = 1, 40 do assert(h:AddNode("Osc", Vec2(10 * i, 10))) end
for i = 1, 200 do assert(h:MoveNode(id.out, Vec2(700 + i, 350))) end
local one, long = #h:Save(), #h:SaveSession()
assert((long - one) / 200 < one / 10, one .. " bytes a document, " .. long .. " a session")
local hh = Editor.LoadSession(h:SaveSession())
for _ = 1, 200 do h:Undo() hh:Undo() end
assert(hh:Save() == h:Save())
-- So do the steps of edits inside a sub-patch.
local hs = Editor()
local sid = buildKinds(hs)
assert(hs:EnterPatch(sid.sub))
for i = 1, 100 do assert(hs:AddNode("Osc", Vec2(10 * i, 10))) end
local inner = hs:GetNodeIds()
for i = 1, 200 do assert(hs:MoveNode(inner[1 + i % #inner], Vec2(700 + i, 350))) end
one, long = #hs:Save(), #hs:SaveSession()
assert((long - one) / 200 < one / 10, one .. " bytes a document, " .. long .. " a session")
hh = Editor.LoadSession(hs:SaveSession())
for _ = 1, 300 do hs:Undo() hh:Undo() assert(hh:Save() == hs:Save()) end

-- ---- Steps that share what an edit left alone ----
-- Undo steps share the nodes, cables and sub-patches an edit did not change
-- with the steps beside them (a session read back shares them too): no later
-- edit, undo or redo may change a step. Runs the edits and commands of `ops`
-- (a command's name, or an edit), checking each undo and redo against the
-- saved bytes it should come back to, then undoes and redoes the whole
-- history.
local function keepsItsSteps(x, ops)
  local done, undone = {}, {}
  local function step(op)
    local before = x:Save()
    if op == "Undo" or op == "Redo" then
      local from, to = op == "Undo" and done or undone, op == "Undo" and undone or done
      x[op](x)
      if #from > 0 then
        local want = table.remove(from)
        assert(x:Save() == want, op .. " gave\n" .. x:Save() .. "\nnot\n" .. want)
        to[#to + 1] = before
      end
    else
      assert(op(x))
      done[#done + 1] = before
      undone = {}
    end
  end
  for _, op in ipairs(ops) do step(op) end
  -- Its session shares them too, and reads back to steps that undo and
  -- redo alike.
  local text = x:SaveSession()
  local y = Editor.LoadSession(text)
  assert(y:SaveSession() == text)
  local function alike(op)
    step(op)
    y[op](y)
    assert(y:Save() == x:Save(), op .. ": read back\n" .. y:Save() .. "\nnot\n" .. x:Save())
  end
  for _ = 1, #done do alike("Undo") end
  for _ = 1, #undone do alike("Redo") end
end

local k = Editor()
local kid = buildKinds(k)
local edits = {
  function(x) return x:SetInputValue(kid.osc, "amplitude", 0.25) end,
  function(x) return x:RemoveNode(kid.osc) end,
  "Undo",                                         -- the node made again from a step
  function(x) return x:SetInputValue(kid.osc, "amplitude", 0.75) end,
  function(x) return x:MoveNode(kid.osc, Vec2(-5, 66)) end,
  function(x) return x:SetFormula(kid.expr, "a + b") end,
  "Undo", "Undo", "Redo",
  function(x) return x:DisconnectPort(kid.filter, "in") end,
  "Undo",
  function(x) return x:ConnectPorts(kid.note, "pitch", kid.filter, "in") end,
  function(x) return x:EnterPatch(kid.sub) and x:SetInputValue(x:GetNodeIds()[2], "b", 0.125) end,
  function(x) return x:RemoveNode(x:GetNodeIds()[2]) end,
  "Undo",
  function(x) return x:SetInputValue(x:GetNodeIds()[2], "b", 2) end,
  function(x) return x:MoveNode(x:GetNodeIds()[1], Vec2(7, 8)) end,
  "Undo", "Undo", "Redo",
  function(x) return x:ExitPatch() and x:AddNode("Notes", Vec2(30, 30)) end,
  function(x) return x:AddNotes(x:GetNodeIds()[#x:GetNodeIds()], {{0, 1, 440, 0.5}}) end,
  "Undo", "Redo",
  function(x) return x:AddNotes(x:GetNodeIds()[#x:GetNodeIds()], {{2, 3, 220, 1}}) end,
}
keepsItsSteps(k, edits)

-- None while a gesture is under way: a replay cannot start inside one.
local g = Editor()
local at = g:GetTitlePosition(assert(g:AddNode("Osc", Vec2(100, 100))))
g:ProcessEvent({type = Event.MouseDown, button = Event.LeftButton, position = at, modifiers = {}})
g:ProcessEvent({type = Event.MouseDrag, button = 1, position = at + Vec2(30, 0), modifiers = {}})
assert(g:SaveSession() == nil)
g:ProcessEvent({type = Event.MouseUp, button = 1, position = at + Vec2(30, 0), modifiers = {}})
assert(g:SaveSession())

-- ---- Bytes that are not a session ----

local small = Editor()
small:AddNode("Osc", Vec2(0, 0))
local good = small:SaveSession()
local header = "velbrin-session 3\n"
assert(good:sub(1, #header) == header, good)

-- Documents by hand: "doc" with its patch, "nodes", "subs" and "cables".
local patchHeader = Format.header .. " " .. Format.version .. "\n"
local function doc(k, base, patch, nodes, subs, cables)
  patch = patchHeader .. patch
  return ("doc %d %d %d\n%snodes%s\nsubs%s\ncables%s\n"):format(k, base, #patch, patch, nodes, subs, cables)
end
local osc = 'node 1 "Osc" 0 0 "Osc"\n'
local one = doc(1, 0, osc, " +1", "", "")
local function steps(kind, n)
  local out = {}
  for i = 1, n do out[i] = "state " .. kind .. " 1\npath\nselection\n" end
  return table.concat(out)
end
local current = steps("current", 1)
-- A sub-patch of 50,000 nodes, which two records can share.
local big = {}
for i = 1, 50000 do big[i] = ('node %d "Add" 0 0 "Add"\n'):format(i) end
big = doc(1, 0, table.concat(big), " +1-50000", "", "")

for _, case in ipairs({
  {"it is not text", nil},
  {"not a Velbrin session", "velbrin-patch 1\n"},
  {"not a Velbrin session", ""},
  {"not a Velbrin session", "velbrin-session 1\n" .. one .. current},
  {"the last line has no line end", header .. one .. "state current 1"},
  {"holds no current state", header .. one},
  {"a bad 'doc'", header .. doc(2, 0, osc, " +1", "", "") .. current},
  {"a bad 'doc'", header .. doc(1, 1, osc, " +1", "", "") .. current},
  {"a bad 'doc'", header .. "doc 1 0\n"},
  {"a bad entry in 'doc'", header .. "doc 1 0 1x\n"},
  {"document 1 is cut short", header .. "doc 1 0 100000\n" .. patchHeader .. osc},
  {"document 1 is cut short", header .. "doc 1 0 5\n" .. patchHeader .. osc},
  {"document 1 lacks 'nodes', 'subs' or 'cables'", header .. one:gsub("subs\n", "") .. current},
  {"document 1 does not read", header .. doc(1, 0, "nonsense\n", "", "", "") .. current},
  {"document 1 holds a sub-patch inside", header .. doc(1, 0, osc .. "sub 1\nend\n", " +1", "", "") .. current},
  {"a bad entry in 'nodes'", header .. doc(1, 0, osc, " +2", "", "") .. current},
  {"a bad entry in 'nodes'", header .. doc(1, 0, osc, " 1", "", "") .. current},
  {"a bad entry in 'nodes'", header .. doc(1, 0, osc, " +0", "", "") .. current},
  {"a bad entry in 'nodes'", header .. doc(1, 0, osc, " +1-x", "", "") .. current},
  {"a bad entry in 'nodes'", header .. one .. doc(2, 1, "", " 1-0", "", "") .. current},
  {"a bad entry in 'cables'", header .. doc(1, 0, osc, " +1", "", " +1") .. current},
  {"a bad entry in 'subs'", header .. doc(1, 0, osc, " +1", " 1", "") .. current},
  {"a bad entry in 'subs'", header .. doc(1, 0, osc, " +1", " 1 1", "") .. current},
  {"a bad entry in 'subs'", header .. one .. doc(2, 1, osc, " +1", " 2 1", "") .. current},
  {"more than 2 entries in 'subs'", header .. one .. doc(2, 1, osc, " +1", " 1 1 1 1", "") .. current},
  {"more than 100000 nodes in a document", header .. one .. doc(2, 1, "", (" 1"):rep(100001), "", "") ..
                                           current},
  {"a document would not save: two nodes would have the id 1", header .. one ..
                                           doc(2, 1, osc, " 1 +1", "", "") .. steps("current", 1):gsub(" 1\n", " 2\n", 1)},
  {"a document would not save: a cable would name no node", header ..
                                           doc(1, 0, osc .. 'cable 1 "out" 2 "in"\n', " +1", "", " +1") .. current},
  {"a document would not save: two cables would go into one input", header ..
                                           doc(1, 0, osc .. 'cable 1 "out" 1 "in"\n', " +1", "", " +1") ..
                                           doc(2, 1, 'cable 1 "x" 1 "in"\n', " 1", "", " 1 +1") ..
                                           steps("current", 1):gsub(" 1\n", " 2\n", 1)},
  -- Its second record changed in place to share the first one's sub-patch:
  -- the counts of a step made in place hold it to the caps too.
  {"a document would not save: the patch would hold more than 100000 nodes", header .. big ..
                                           doc(2, 0, 'node 1 "Sub" 0 0 "Sub"\nnode 2 "Sub" 0 0 "Sub"\n', " +1-2", " 1 1", "") ..
                                           doc(3, 2, 'node 2 "Sub" 0 0 "Sub"\n', " 1 +1", " 1 1", "") ..
                                           "state current 2\npath\nselection\nstate undo 3\npath\nselection\n"},
  -- Steps made from the one before: a node taken out that a kept cable
  -- names, a new cable naming no node, a node put in twice.
  {"a document would not save: a cable would name no node", header ..
                                           doc(1, 0, osc .. 'node 2 "Osc" 0 0 "Osc"\ncable 1 "out" 2 "in"\n', " +1-2", "", " +1") ..
                                           doc(2, 1, "", " 1", "", " 1") .. current .. "state undo 2\npath\nselection\n"},
  {"a document would not save: a cable would name no node", header .. one ..
                                           doc(2, 1, 'cable 1 "out" 3 "in"\n', " 1", "", " +1") ..
                                           current .. "state undo 2\npath\nselection\n"},
  {"a document would not save: two nodes would have the id 2", header .. one ..
                                           doc(2, 1, 'node 2 "Osc" 0 0 "Osc"\n', " 1 +1 +1", "", "") ..
                                           current .. "state undo 2\npath\nselection\n"},
  {"documents are made from one another more than 1000 deep", (function()
    local chain = {header, one}
    for k = 2, 1002 do chain[k + 1] = doc(k, k - 1, "", " 1", "", "") end
    return table.concat(chain) .. "state current 1002\npath\nselection\n"
  end)()},
  {"a state lacks its document, 'path' or 'selection'", header .. one .. "state current 2\npath\nselection\n"},
  {"a state lacks its document, 'path' or 'selection'", header .. one .. "state current\npath\nselection\n"},
  {"a state lacks its document, 'path' or 'selection'", header .. one .. "state current 1\nselection\n"},
  {"a bad entry in 'path'", header .. one .. "state current 1\npath 0\nselection\n"},
  {"more than 32 entries in 'path'", header .. one .. "state current 1\npath" .. (" 1"):rep(33) ..
                                     "\nselection\n"},
  {"the level shown is not in the document", header .. one .. "state current 1\npath 5\nselection\n"},
  {"the current state comes first", header .. one .. steps("undo", 1)},
  {"the current state comes first", header .. one .. steps("current", 2)},
  {"the current state comes first", header .. one .. current .. steps("sideways", 1)},
  {"undo steps come before redo steps", header .. one .. current .. steps("redo", 1) .. steps("undo", 1)},
  {"more than 200 undo steps", header .. one .. current .. steps("undo", 201)},
  {"unknown record 'doc 2", header .. one .. current .. doc(2, 1, "", " 1", "", "")},
  {"unknown record 'what'", good .. "what\n"},
  {"a 'next' names no level", good .. "next 3 7\n"},
  {"a 'next' without its id", good .. "next\n"},
  {"a bad entry in 'next'", good .. "next 1000000\n"},
  {"'pointer' takes two numbers", good .. "pointer 1\n"},
  {"a bad entry in 'pointer'", good .. "pointer 1 nan\n"},
  -- Points the editor keeps in single precision: past its range one would
  -- be kept as an infinity, which no session writes.
  {"a bad entry in 'pointer'", good .. "pointer 1e+39 0\n"},
  {"a bad entry in 'pointer'", good .. "pointer 0 -3.5e+38\n"},
  {"a bad 'question'", good .. "question node - - 1e+39 0\n"},
  -- Nodes' positions, which the editor keeps in single precision too.
  {"a position is out of range", header .. one .. doc(2, 1, "", " 1", "", "") .. "positions " ..
                                 Format.EncodeBase64(struct.pack("<dd", 1e39, 0)) .. " 1\n" .. current},
  {"a position is out of range", header .. one .. doc(2, 1, "", " 1", "", "") .. "positions " ..
                                 Format.EncodeBase64(struct.pack("<dd", 0, -1e308)) .. " 1\n" .. current},
  -- Values set on inputs, which the engine keeps in single precision: the
  -- document's reader names the line, in the current state and in a step.
  {"line 3: a value is out of range", header .. doc(1, 0, osc .. 'value 1 "amplitude" 3.5e+38\n', " +1", "", "") ..
                                      current},
  {"line 3: a value is out of range", header .. one .. doc(2, 1, osc .. 'value 1 "pitch" -1e+308\n', " +1", "", "") ..
                                      current .. "state undo 2\npath\nselection\n"},
  -- From the bound on, halfway between the largest float and 2^128, a
  -- number rounds to an infinity.
  {"line 3: a value is out of range", header .. doc(1, 0, osc .. 'value 1 "amplitude" 3.4028236e+38\n', " +1", "", "") ..
                                      current},
  {"line 3: a value is out of range", header .. one ..
                                      doc(2, 1, osc .. 'value 1 "pitch" -3.4028235677973366e+38\n', " +1", "", "") ..
                                      current .. "state undo 2\npath\nselection\n"},
  {"a bad 'question'", good .. "question plugin - - 0 -1e+300\n"},
  {"a bad 'question'", good .. "question nothing - - - -\n"},
  {"a bad 'question'", good .. "question value 1 - - -\n"},
  {"a bad 'question'", good .. "question node - - 1 x\n"},
  {"a bad 'question'", good .. "question formula \"1\" - - -\n"},
  {"a bad 'name'", good .. "name x\n"},
  {"no mode 'SetZoom'", good .. "mode SetZoom\n"},
}) do
  fails(case[1], pcall(Editor.LoadSession, case[2]))
end
-- What those cases stand on reads: the documents by hand, a step made in
-- place from the one before it, and a sub-patch two records share.
assert(Editor.LoadSession(header .. one .. current):Save() == small:Save())
local shared = Editor.LoadSession(header .. big ..
                                  doc(2, 0, 'node 1 "Sub" 0 0 "Sub"\nnode 2 "Sub" 0 0 "Sub"\n', " +1-2", " 1 1", "") ..
                                  doc(3, 2, 'node 2 "Sub" 1 1 "Sub"\n', " 1 +1", "", "") ..
                                  "state current 2\npath\nselection\nstate undo 3\npath\nselection\n")
assert(#shared:GetNodeIds() == 2)
shared:Undo()
assert(shared:Save():find('node 2 "Sub" 1 1', 1, true))
-- A step that takes a node and its cable out and puts a node of that id
-- back, with a cable into the input the old one left free.
local twice = Editor.LoadSession(header ..
                                 doc(1, 0, osc .. 'node 2 "Osc" 0 0 "Osc"\ncable 1 "out" 2 "in"\n', " +1-2", "", " +1") ..
                                 doc(2, 1, 'node 2 "Add" 0 0 "Add"\ncable 1 "sum" 2 "in"\n', " 1 +1", "", " +1") ..
                                 current .. "state undo 2\npath\nselection\n")
twice:Undo()
assert(twice:Save():find('cable 1 "sum" 2 "in"', 1, true), twice:Save())
-- Sessions the editor reads are sessions it writes and reads back: points
-- at the edge of single precision, and a full history of 200 undo and 200
-- redo steps, after a Redo too (which keeps the 200-step cap).
for _, extra in ipairs({"pointer 3.4028234663852886e+38 -3.4e+38\n", "question node - - -3.4e+38 1e+38\n"}) do
  local read = Editor.LoadSession(good .. extra)
  local again = read:SaveSession()
  assert(Editor.LoadSession(again):SaveSession() == again, extra)
end
-- Values that round to the largest float (3.4028235e+38, as tools print
-- it), in the current state and in a step: read and written again as they
-- are, played as the largest float.
do
  local read = Editor.LoadSession(header .. doc(1, 0, osc .. 'value 1 "amplitude" 3.4028235e+38\n', " +1", "", "") ..
                                  doc(2, 1, osc .. 'value 1 "amplitude" -3.40282347e+38\n', " +1", "", "") ..
                                  current .. "state undo 2\npath\nselection\n")
  local again = read:SaveSession()
  assert(Editor.LoadSession(again):SaveSession() == again)
  for _, want in ipairs({{"3.4028235e+38", Format.maxCoordinate}, {"-3.40282347e+38", -Format.maxCoordinate}}) do
    assert(read:Save():find('\nvalue 1 "amplitude" ' .. want[1] .. "\n", 1, true), read:Save())
    assert(read:GetAudioNode(1):GetInput("amplitude"):GetValue() == want[2], want[1])
    read:Undo()
  end
end
local full = Editor.LoadSession(header .. one .. current .. steps("undo", 200) .. steps("redo", 200))
assert(select(1, full.history:Counts()) == 200 and select(2, full.history:Counts()) == 200)
full:Redo()
assert(full.history:Counts() <= 200, "Redo keeps the cap")
local written = full:SaveSession()
assert(Editor.LoadSession(written):SaveSession() == written)
-- The good one, and its records in any order after the states.
local other = Editor.LoadSession(good .. "question value 1 \"pitch\" - -\npointer 5 6\nconnecting\n" ..
                                  "mode SetFullScreen\nname \"x\"\nchanged\n")
assert(other:Save() == small:Save())
local shown = other:PrintStateGraph()
for _, want in ipairs({"connection on", "full screen on", "question\\lvalue", "file x", "changed true"}) do
  assert(shown:find(want, 1, true), want .. " in\n" .. shown)
end
