-- The editor scripts' scene (resources/Scene.luajit) and themes
-- (resources/Theme.luajit) over hand-made documents of real audio nodes.

local Scene = require 'Scene'
local Theme = require 'Theme'

local patch = NewAudioPatch()
local function record(id, type, x, y, extra)
  local r = {id = id, type = type, title = type, x = x, y = y, values = {}}
  if type ~= "Mystery" then r.audio = patch:NewNode(type) end
  for k, v in pairs(extra or {}) do r[k] = v end
  return r
end
local function document(nodes, cables)
  local doc = {nodes = nodes, byId = {}, cables = cables or {}, version = 1}
  for _, r in ipairs(nodes) do doc.byId[r.id] = r end
  return doc
end

local thru = record(1, "Thru", 100, 300)
local filter = record(2, "Filter", 300, 250, {values = {resonance = 0.25}})
local ghost = record(3, "Mystery", 100, 100, {inputs = {"a", "b"}, outputs = {"out"}, placeholder = true})
local doc = document({thru, filter, ghost}, {{from = 1, output = "out", to = 2, input = "in"}})

local scene = Scene.New("Midnight")
scene:SetView(640, 400, 1, Vec2(0, 0))
scene:Sync(doc)
local dot = scene.root:GetDot()

-- Debug names: node id, type and rounded position; ports; values of
-- unconnected inputs only; cable ends.
for _, name in ipairs({"node 1 Thru (100, 300)", "node 2 Filter (300, 250)", "node 3 Mystery (100, 100)",
                       "input 2 in", "output 1 out", "input 3 b", "output 3 out",
                       "value 2 resonance 0.25", "value 2 in\"", "cable 1 out -> 2 in", "background"}) do
  assert(dot:find(name, 1, true), name)
end

-- Geometry: ports on the body's edges, inputs left and outputs right, top
-- to bottom in order; the node's position is its title's centre.
local min, max = scene:NodeBox(2)
assert(min.x < 300 and max.x > 300 and min.y < 250 and max.y > 250)
assert(max.x - min.x == 2 * (300 - min.x))
local f, r, i = scene:PortPosition(2, "frequency"), scene:PortPosition(2, "resonance"), scene:PortPosition(2, "in")
assert(f.x == min.x and r.x == min.x and f.y > r.y and r.y > i.y and i.y > min.y)
assert(scene:PortPosition(2, "out").x == max.x)
assert(scene:PortPosition(3, "b").x == scene:NodeBox(3).x)
assert(scene:PortPosition(2, "nope") == nil and scene:PortPosition(9, "in") == nil and scene:NodeBox(9) == nil)

-- Hits, topmost node first; nothing over the background.
local function hits(x, y, kind, id, port)
  local h = scene:HitTest(Vec2(x, y))
  return h.kind == kind and h.id == id and h.port == port
end
assert(hits(f.x + 2, f.y - 1, "input", 2, "frequency"))
local out = scene:PortPosition(1, "out")
assert(hits(out.x, out.y, "output", 1, "out"))
assert(hits(300, 251, "title", 2, nil))
assert(hits(min.x + 14, r.y, "value", 2, "resonance"))
assert(hits(min.x + 14, i.y, "body", 2, nil))   -- a connected input shows no value
assert(hits(max.x - 12, min.y + 3, "body", 2, nil))
assert(next(scene:HitTest(Vec2(600, 20))) == nil)
assert(next(scene:HitTest(Vec2(0 / 0, 1))) == nil)

-- At rest nothing changes: syncing the same document again keeps every
-- drawable (versions: tests/modular/ScenePictureTest.cpp).
local group = scene.nodes[1].group
scene:Sync(doc)
scene:Tick()
assert(scene.root:GetDot() == dot)
assert(rawequal(scene.nodes[1].group, group))

-- A fresh scene of the same document prints the same graph.
local again = Scene.New("Midnight")
again:SetView(640, 400, 1, Vec2(0, 0))
again:Sync(doc)
assert(again.root:GetDot() == dot)

-- A node is as wide as its title needs, whether its text was measured
-- for it or remembered from an earlier node with the same text; a title
-- that is another node's port name, seen as a label first, measures the same.
do
  local titles = {"Add", "A much longer title than any port name", "in", "Ab", "Add", "in",
                  "\u{00C4}\u{00D6}\u{00DC} wide capitals WWWWWWWWWW", "A much longer title than any port name"}
  local nodes = {record(1, "Thru", 0, 0)}
  for i, t in ipairs(titles) do
    nodes[#nodes + 1] = record(i + 1, "Mystery", 200 * i, 0, {title = t, inputs = {}, outputs = {}, placeholder = true})
  end
  local s = Scene.New("Midnight")
  s:Sync(document(nodes))
  for i, t in ipairs(titles) do
    local text = NewText(Vec2(0, -2), t)
    text:SetAlign("Center")
    local b = text:GetUntransformedBounds()
    local want = 2 * math.ceil(math.max(90, b.max.x - b.min.x + 24) / 2)
    local min, max = s:NodeBox(i + 1)
    assert(max.x - min.x == want, t)
  end
end

-- Moving a node renames it and moves it; its drawables are kept, and the
-- cable follows at the next tick.
local cable = scene.cables[1].cable
local before = cable:GetBounds()
thru.x = 140.4
scene:Sync(doc)
assert(rawequal(scene.nodes[1].group, group) and scene.nodes[1].built == 1)
assert(scene.root:GetDot():find("node 1 Thru (140, 300)", 1, true))
assert(scene.root:GetDot() ~= dot)
assert(cable:GetBounds().min.x ~= before.min.x)
assert(math.abs(scene:PortPosition(1, "out").x - (out.x + 40.4)) < 1e-3)

-- Rewiring changes the graph: the cable now feeds "frequency", which shows
-- its name without a value, while "in" shows its value again.
doc.cables[1] = {from = 1, output = "out", to = 2, input = "frequency"}
scene:Sync(doc)
local rewired = scene.root:GetDot()
assert(rewired:find("cable 1 out -> 2 frequency", 1, true) and not rewired:find("cable 1 out -> 2 in", 1, true))
assert(rewired:find("value 2 in 0", 1, true) and rewired:find('"value 2 frequency"', 1, true))
assert(#scene.cables == 1 and scene.cableLayer:GetDot():find("cable 1 out", 1, true))

-- Adding a node appends it; a value set shows.
local env = record(4, "ADSR", 300, 100)
doc.nodes[4] = env; doc.byId[4] = env
env.values.a = 0.125
scene:Sync(doc)
assert(scene.root:GetDot():find("node 4 ADSR (300, 100)", 1, true))
assert(scene.root:GetDot():find("value 4 a 0.125", 1, true))

-- Cables into one node: each keeps its drawable while it is there, however
-- the others into the node come and go; a cable given twice is drawn once.
do
  local nodes = {record(11, "Add", 0, 200), record(12, "Add", 200, 200), record(13, "Add", 400, 200)}
  local a = {from = 11, output = "sum", to = 13, input = "a"}
  local b = {from = 12, output = "sum", to = 13, input = "b"}
  local d = document(nodes, {a, b, {from = 12, output = "sum", to = 13, input = "b"}})
  local s = Scene.New("Midnight")
  s:SetView(640, 400, 1, Vec2(0, 0))
  s:Sync(d)
  local function drawn(...)
    local want = {...}
    if #s.cables ~= #want then return false end
    for i, c in ipairs(want) do
      if s.cables[i].input ~= c.input or s.cables[i].fromNode.id ~= c.from then return false end
    end
    local fresh = Scene.New("Midnight")
    fresh:SetView(640, 400, 1, Vec2(0, 0))
    fresh:Sync(d)
    return fresh.root:GetDot() == s.root:GetDot()
  end
  assert(drawn(a, b))
  local both = s.root:GetDot()
  assert(both:find('"value 13 a"', 1, true) and both:find('"value 13 b"', 1, true))
  local pathA, pathB = s.cables[1].cable, s.cables[2].cable
  d.cables = {b}
  s:Sync(d)
  assert(drawn(b) and rawequal(s.cables[1].cable, pathB))
  d.cables = {b, a}
  s:Sync(d)
  assert(drawn(b, a) and rawequal(s.cables[1].cable, pathB) and not rawequal(s.cables[2].cable, pathA))
  pathA = s.cables[2].cable
  d.cables = {a}
  s:Sync(d)
  assert(drawn(a) and rawequal(s.cables[1].cable, pathA))
  -- The same input fed from another node is another cable; one taken
  -- away and given again is drawn anew.
  local c = {from = 11, output = "sum", to = 13, input = "b"}
  d.cables = {a, c}
  s:Sync(d)
  assert(drawn(a, c) and rawequal(s.cables[1].cable, pathA))
  local pathC = s.cables[2].cable
  d.cables = {a}
  s:Sync(d)
  assert(drawn(a) and rawequal(s.cables[1].cable, pathA))
  d.cables = {a, c}
  s:Sync(d)
  assert(drawn(a, c) and not rawequal(s.cables[2].cable, pathC))
end

-- Removing and putting back in another order follows the document's order
-- (as a fresh scene of it would).
table.remove(doc.nodes, 1)
table.insert(doc.nodes, 3, thru)
scene:Sync(doc)
local fresh = Scene.New("Midnight")
fresh:SetView(640, 400, 1, Vec2(0, 0))
fresh:Sync(doc)
assert(scene.root:GetDot() == fresh.root:GetDot())

-- A cable to a port the node lacks is not drawn; removing a node drops its
-- cables.
doc.cables[2] = {from = 4, output = "out", to = 3, input = "nope"}
scene:Sync(doc)
assert(#scene.cables == 1)
doc.nodes = {filter, ghost, env}; doc.byId[1] = nil
scene:Sync(doc)
assert(#scene.cables == 0 and not scene.root:GetDot():find("cable 1 ", 1, true))

-- The view: offset to the bottom left, zoom and pan below it.
scene:SetView(800, 600, 2, Vec2(10, -20))
assert(scene.offset:GetTranslate() == Vec3(-400, -300, 0))
assert(scene.view:GetTranslate() == Vec3(10, -20, 0))
scene:SetView(0 / 0, -5, 0, nil)   -- nonsense counts as an empty view at zoom 1
assert(scene.offset:GetTranslate() == Vec3(0, 0, 0))

-- Themes: Midnight is dark and the default, Daylight light; an unknown name
-- changes nothing. A cable's low colour stands out from the background.
local function brightness(c) return c.r + c.g + c.b end
local night, day = Theme.Get("Midnight"), Theme.Get("Daylight")
assert(brightness(night.background) < 0.6 and brightness(day.background) > 2.4)
assert(Theme.Get("Nope").name == "Midnight" and Theme.Get(nil).name == "Midnight")
for _, t in ipairs({night, day}) do
  local d = math.abs(brightness(t.cableLow) - brightness(t.background))
  assert(d > 0.6, t.name)
end
assert(Scene.New().theme.name == "Midnight")
local background = scene.background:GetFillColor()
assert(scene:SetTheme("Sepia") == false and scene:SetTheme(nil) == false)
assert(scene.background:GetFillColor() == background and scene:GetThemeName() == "Midnight")
assert(scene:SetTheme("Daylight") == true and scene:GetThemeName() == "Daylight")
assert(scene.background:GetFillColor() == day.background)
-- The nodes are drawn anew in it.
local bodies = 0
for _, e in ipairs(scene.nodes) do
  if e.body then
    assert(e.body:GetFillColor() == day.body and e.body:GetFillColor() ~= night.body)
    bodies = bodies + 1
  end
end
assert(bodies > 0)

-- Hostile records: quotes and line breaks stay out of the graph's labels;
-- odd positions draw at the origin.
local odd = record(7, "Mystery", 0 / 0, math.huge, {title = 'say "hi"\n', inputs = {'x"y'}, outputs = {}})
local hostile = document({odd})
local s = Scene.New("Daylight")
s:Sync(hostile)
local text = s.root:GetDot()
assert(not text:find('x"y', 1, true) and not text:find('say "', 1, true))
assert(text:find("node 7 Mystery (0, 0)", 1, true))
s:Sync(nil)
assert(#s.nodes == 0)

-- Draw without a renderer's GL: Draw needs a renderer value.
assert(not pcall(scene.Draw, scene, nil))

-- Through the editor scripts: the scene graph's text changes when a node is
-- added, moved or rewired, and a timer tick shows a playing output's level
-- on its cable.
require 'init'
require 'Editor'
local e = Editor()
e:Resize(640, 400)
local graph = e:PrintSceneGraph()
local noise = assert(e:AddNode("Noise", Vec2(100, 300)))
local out = assert(e:AddNode("Output", Vec2(400, 300)))
local added = e:PrintSceneGraph()
assert(added ~= graph and added:find("node " .. noise .. " Noise (100, 300)", 1, true))
assert(e:MoveNode(noise, Vec2(120, 280)))
local moved = e:PrintSceneGraph()
assert(moved ~= added and moved:find("node " .. noise .. " Noise (120, 280)", 1, true))
assert(e:ConnectPorts(noise, "out", out, "out"))
local wired = e:PrintSceneGraph()
assert(wired ~= moved and wired:find("cable " .. noise .. " out -> " .. out .. " out", 1, true))

local cable = e.scene.cables[1].cable
local low = Theme.Get(GetThemeName()).cableLow
assert(cable:GetStrokeColor() == low)
e:GetPatch():TestProcess()
e:Timer()
assert(cable:GetStrokeColor() ~= low, "a sounding output lights its cable")
assert(e:PrintSceneGraph() == wired)

-- What changes a node's picture shows at the next sync, also on a node
-- that looks like the one before it and on kinds whose ports follow what
-- they hold (a formula, a sub-patch's inputs); the picture is the one a
-- fresh scene of the document draws.
do
  local e = Editor()
  e:Resize(1280, 800)
  local a = assert(e:AddNode("Add", Vec2(100, 700)))
  local b = assert(e:AddNode("Add", Vec2(300, 700)))
  local x = assert(e:AddNode("= a * b", Vec2(500, 700)))
  local y = assert(e:AddNode("= a * b", Vec2(700, 700)))
  local sub = assert(e:AddNode("Sub-patch", Vec2(900, 700)))
  local wave = assert(e:AddNode("Waveform", Vec2(1100, 700)))
  local function n(id) return " " .. id .. " " end
  local cases = {
    {"a value set on one of two alike nodes", function() assert(e:SetInputValue(b, "b", 0.5)) end,
     {"value" .. n(b) .. "b 0.5", "value" .. n(a) .. "b 0\""}, {"value" .. n(a) .. "b 0.5"}},
    {"undone, the node's own value shows again", function() e:Undo() end,
     {"value" .. n(b) .. "b 0\""}, {"value" .. n(b) .. "b 0.5"}},
    {"redone, the value set shows again", function() e:Redo() end,
     {"value" .. n(b) .. "b 0.5", "value" .. n(a) .. "b 0\""}, {"value" .. n(b) .. "b 0\""}},
    {"a cable in shows that input without its value",
     function() assert(e:ConnectPorts(a, "sum", b, "a")) end,
     {'"value' .. n(b) .. 'a"', "cable" .. n(a) .. "sum ->" .. n(b) .. "a", "value" .. n(a) .. "a 0"}, {}},
    {"the cable gone shows the value again", function() assert(e:DisconnectPort(b, "a")) end,
     {"value" .. n(b) .. "a 0"}, {"cable" .. n(a)}},
    {"a formula gives its own node new inputs", function() assert(e:SetFormula(y, "u + v")) end,
     {"input" .. n(y) .. "u", "input" .. n(y) .. "v", "input" .. n(x) .. "a"}, {"input" .. n(x) .. "u"}},
    {"an input made in a sub-patch is its node's port",
     function()
       assert(e:EnterPatch(sub))
       assert(e:AddNode("Input", Vec2(0, 0)))
       assert(e:ExitPatch())
     end, {"input" .. n(sub)}, {}},
    {"a waveform node shows its trace", function() end, {'"scope ' .. wave .. '"', '"trace ' .. wave .. '"'}, {}},
  }
  for _, case in ipairs(cases) do
    local name, change, shown, gone = case[1], case[2], case[3], case[4]
    change()
    local dot = e:PrintSceneGraph()
    for _, text in ipairs(shown) do assert(dot:find(text, 1, true), name .. ": " .. text) end
    for _, text in ipairs(gone) do assert(not dot:find(text, 1, true), name .. ": " .. text) end
    local fresh = Scene.New(e.scene:GetThemeName())
    fresh:SetView(1280, 800, 1, Vec2(0, 0))
    fresh:Sync(e.scene.doc)
    fresh:SetSelection(e:GetSelection())
    assert(fresh.nodeLayer:GetDot() == e.scene.nodeLayer:GetDot(), name)
    assert(fresh.cableLayer:GetDot() == e.scene.cableLayer:GetDot(), name)
  end
  e:Close()
end
