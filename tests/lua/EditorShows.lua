-- What the product editor shows a person and how they find their way,
-- through native editors (NewNativeEditor) over the resources folder: the
-- selection drawn, node types found by any letter case and by their start,
-- help, the live scope, the document's name, the MIDI indicator, and the
-- graph dumps read by Graphviz.

local Theme = require 'Theme'
local Lists = dofile(arg[0]:gsub("[^/]*$", "") .. "support/Lists.lua")
local same = Lists.same

local function editor(state)
  local e = NewNativeEditor(state, true)
  e:EvalLua("require('init').strict = true")
  e:SetListener({})
  e:Resize(800, 600)
  return e
end

-- The level's node ids and the type of each.
local function types(e)
  local out = {}
  for i, id in ipairs(e:Peek("return editor:GetNodeIds()") or {}) do
    out[i] = e:Peek("return editor:GetNodeInfo(" .. id .. ").type")
  end
  return out
end

local function add(e, text, x, y)
  e:EvalLua(string.format("assert(editor:AddNode(%q, Vec2(%d, %d)))", text, x, y))
  local ids = e:Peek("return editor:GetNodeIds()")
  return ids[#ids]
end

local function rightPress(e, x, y)
  e:ProcessEvent{type = "Event.MouseDown", button = 3, position = Vec2(x, y)}
end

local function status(e) return e:Peek("return editor.statusText") end

local function count(text, pattern)
  local n = 0
  for _ in text:gmatch(pattern) do n = n + 1 end
  return n
end

-- ---- Node types: the question offers them all, with their help ----
do
  local e = editor()
  rightPress(e, 100, 100)
  local calls = e:GetListenerCalls()
  assert(#calls == 1 and calls[1][1] == "GetText" and calls[1][2] == "Node type" and calls[1][3] == "", calls[1][1])
  local offered, help = {}, {}
  for _, c in ipairs(calls[1][4]) do
    offered[#offered + 1] = c[1]
    help[c[1]] = c[2]
  end
  for _, name in ipairs(GetNodeNames()) do assert(help[name] == GetNodeHelp(name) and help[name] ~= "", name) end
  for _, name in ipairs({"Input", "Output", "Sub-patch", "Plug-in", "="}) do assert(help[name] and #help[name] > 10, name) end
  assert(#offered == #GetNodeNames() + 5)
  -- In reading order, letters without case.
  for i = 2, #offered do assert(offered[i - 1]:lower() <= offered[i]:lower(), offered[i]) end

  -- Answers in any case, unique starts, formulas; each adds one node.
  for _, case in ipairs({
    {"osc", "Osc"}, {"OSC", "Osc"}, {"lowp", "LowPass"}, {"lo", "LowPass"}, {"  mult ", "Mult"},
    {"sample", "Sample"}, {"Sample &", "Sample & Hold"}, {"inp", "Input"}, {"sub-", "Sub-patch"},
    {"WAVE", "Waveform"}, {"= a * 2", "Expr"}, {"Seq", "Seq"}, {"seq1", "Seq16"},
  }) do
    local before = #types(e)
    rightPress(e, 100 + 10 * before, 200)
    e:EnterText(case[1])
    local now = types(e)
    assert(#now == before + 1 and now[#now] == case[2], case[1] .. " gave " .. tostring(now[#now]))
  end
  e:GetListenerCalls()

  -- A start several types share: nothing added, the types named, and the
  -- question asked again with the start typed and the list offered.
  for _, case in ipairs({{"s", {"Sample", "Sample & Hold", "Seq", "Seq16"}}, {"mi", {"MidiCC", "MidiNote", "Mixer4x1"}},
                         {"o", {"OctaveUp", "Osc", "Output"}}}) do
    local before = #types(e)
    rightPress(e, 300, 300)
    e:GetListenerCalls()
    e:EnterText(case[1])
    assert(#types(e) == before, case[1])
    for _, name in ipairs(case[2]) do assert(status(e):find(name, 1, true), status(e)) end
    local again = e:GetListenerCalls()
    assert(#again == 1 and again[1][2] == "Node type" and again[1][3] == case[1] and #again[1][4] == #offered, case[1])
    -- The question stands: the full name answers it.
    e:EnterText(case[2][1])
    assert(types(e)[before + 1] == case[2][1], case[1])
  end
  -- No type starts so: said, nothing added, not asked again. "=" chosen
  -- from the list asks for the formula.
  local before = #types(e)
  rightPress(e, 300, 300)
  e:GetListenerCalls()
  e:EnterText("xyz")
  assert(#types(e) == before and status(e):find('No node type starts with "xyz"', 1, true), status(e))
  assert(#e:GetListenerCalls() == 0)
  rightPress(e, 300, 300)
  e:GetListenerCalls()
  e:EnterText("=")
  local formula = e:GetListenerCalls()
  assert(#formula == 1 and formula[1][3] == "= ", formula[1][3])
  e:EnterText("= x * x")
  assert(types(e)[before + 1] == "Expr")
  -- "plug" is "Plug-in": the hosted unit is chosen next.
  rightPress(e, 300, 300)
  e:GetListenerCalls()
  e:EnterText("plug")
  local asked = e:GetListenerCalls()
  assert(#asked == 1 and asked[1][1] == "ChoosePlugin")
  e:Close()
end

-- ---- The selection drawn, in both themes; never part of the document ----
for _, themeName in ipairs({"Midnight", "Daylight"}) do
  local e = editor()
  e:SetTheme(themeName)
  local theme = Theme.Get(themeName)
  local osc = add(e, "Osc", 100, 400)
  local filter = add(e, "Filter", 350, 400)
  local out = add(e, "Output", 600, 400)
  e:EvalLua(string.format("assert(editor:ConnectPorts(%d, 'out', %d, 'in'))", osc, filter))
  e:EvalLua(string.format("assert(editor:ConnectPorts(%d, 'out', %d, 'out'))", filter, out))
  -- A click on empty space selects nothing.
  e:ProcessEvent{type = "Event.MouseDown", button = 1, position = Vec2(700, 50)}
  e:ProcessEvent{type = "Event.MouseUp", button = 1, position = Vec2(700, 50)}
  local saved, state, changed = e:Save(), e:PrintStateGraph(), e:HasChanged()
  local none = e:PrintSceneGraph()
  assert(count(none, "selected") == 0, themeName)
  e:SelectAll()
  local all = e:PrintSceneGraph()
  assert(all ~= none and count(all, "body %d+ selected") == 3, themeName)
  assert(e:Save() == saved and e:PrintStateGraph():gsub("selection\\l[^\\]*", "") == state:gsub("selection\\l[^\\]*", ""))
  assert(e:HasChanged() == changed)
  -- The outline and the tint are the theme's; so is a selected cable's colour.
  local function colours(id)
    return e:Peek(string.format([[
      local b = editor.scene.nodeById[%d].body
      local s, f = b:GetStrokeColor(), b:GetFillColor()
      return {s.r, s.g, s.b, f.r, f.g, f.b, b:GetStrokeWidth()}]], id))
  end
  local c = colours(filter)
  same({c[1], c[2], c[3], c[4], c[5], c[6]}, {theme.selection.r, theme.selection.g, theme.selection.b,
       theme.selectedBody.r, theme.selectedBody.g, theme.selectedBody.b}, themeName)
  e:Tick(1)
  local cable = e:Peek("local c = editor.scene.cables[1].cable:GetStrokeColor(); return {c.r, c.g, c.b}")
  same(cable, {theme.selection.r, theme.selection.g, theme.selection.b}, themeName .. " cable")
  -- A click on a title selects that node alone.
  local title = e:Peek("return editor:GetTitlePosition(" .. osc .. ")")
  e:ProcessEvent{type = "Event.MouseDown", button = 1, position = title}
  e:ProcessEvent{type = "Event.MouseUp", button = 1, position = title}
  local one = e:PrintSceneGraph()
  assert(count(one, "body %d+ selected") == 1 and one:find("body " .. osc .. " selected", 1, true))
  c = colours(filter)
  same({c[1], c[2], c[3]}, {theme.edge.r, theme.edge.g, theme.edge.b}, themeName .. " unselected")
  e:Tick(1)
  cable = e:Peek("local c = editor.scene.cables[1].cable:GetStrokeColor(); return {c.r, c.g, c.b}")
  same(cable, {theme.cableLow.r, theme.cableLow.g, theme.cableLow.b}, themeName .. " cable unselected")
  -- Undo takes back the last edit, not the selection; the selection never
  -- made an undo step.
  e:Undo()
  assert(#types(e) == 3 and e:Save() ~= saved)
  e:Redo()
  assert(e:Save() == saved)
  -- A rubber band in progress shows the nodes it will select.
  local fromPoint, toPoint = Vec2(20, 200), Vec2(420, 420)
  e:ProcessEvent{type = "Event.MouseDown", button = 1, position = fromPoint}
  e:ProcessEvent{type = "Event.MouseDrag", button = 1, position = Vec2(200, 300)}
  e:ProcessEvent{type = "Event.MouseDrag", button = 1, position = toPoint}
  local band = e:PrintSceneGraph()
  assert(count(band, "body %d+ selected") == 2 and band:find("rubber band", 1, true), themeName)
  assert(band:find("body " .. osc .. " selected", 1, true) and band:find("body " .. filter .. " selected", 1, true))
  e:ProcessEvent{type = "Event.MouseUp", button = 1, position = toPoint}
  same(e:Peek("return editor:GetSelection()"), {osc, filter}, "band")
  assert(e:Save() == saved)
  e:Close()
end

-- ---- Help: the whole text, and a node's page when the pointer rests ----
do
  local e = editor()
  local help = e:Peek("return editor:GetHelp()")
  for _, words in ipairs({"Right press", "Up and Down choose", "F1", "Rest the pointer on a node",
                          "Modes", "Node types", "Escape"}) do
    assert(help:find(words, 1, true), words)
  end
  for _, name in ipairs(GetNodeNames()) do
    assert(help:find(name .. " +" .. GetNodeHelp(name):gsub("%p", "%%%0")), name)
  end
  local osc = add(e, "Osc", 200, 300)
  e:GetListenerCalls()
  local title = e:Peek("return editor:GetTitlePosition(" .. osc .. ")")
  e:ProcessEvent{type = "Event.MouseMove", button = 1, position = title}
  e:Tick(44)
  assert(#e:GetListenerCalls() == 0)
  e:Tick(1)
  local calls = e:GetListenerCalls()
  -- Level 1: the window takes only levels above the one pending (0 at rest).
  same(calls[1] or {}, {"ShowHelp", "Osc", 1}, "resting")
  local name, text = e:Peek("return editor:GetHelpPage()")
  assert(name == "Osc" and text:find(GetNodeHelp("Osc"), 1, true) and text:find("Inputs: ", 1, true), text)
  -- Asked once per rest; a move starts a new rest.
  e:Tick(100)
  assert(#e:GetListenerCalls() == 0)
  e:ProcessEvent{type = "Event.MouseMove", button = 1, position = title + Vec2(2, 0)}
  e:Tick(45)
  same(e:GetListenerCalls()[1] or {}, {"ShowHelp", "Osc", 1}, "resting again")
  e:Close()
end

-- ---- The scope draws its input live in its node ----
do
  local e = editor()
  e:AttachTestEngine()
  local osc = add(e, "Osc", 100, 300)
  local scope = add(e, "Waveform", 400, 300)
  e:EvalLua(string.format("assert(editor:ConnectPorts(%d, 'out', %d, 'in'))", osc, scope))
  e:EvalLua(string.format("assert(editor:SetInputValue(%d, 'pitch', 3))", osc))
  e:EvalLua(string.format("assert(editor:SetInputValue(%d, 'amplitude', 0.8))", osc))
  local scene = e:PrintSceneGraph()
  assert(scene:find("scope " .. scope, 1, true))
  local function trace()
    return e:Peek(string.format([[
      local e = editor.scene.nodeById[%d]
      assert(e.trace and e.scope)
      local b = e.trace:GetBounds()
      return {b.min.x, b.min.y, b.max.x, b.max.y}]], scope))
  end
  e:Tick(2)
  local still = trace()
  assert(still[4] - still[2] < 1, "silence draws a flat line")
  -- The trace stays inside the node's body.
  local info = e:Peek("return editor:GetNodeInfo(" .. scope .. ")")
  local pictures = {}
  for i = 1, 20 do
    e:RenderTestEngine(735, true)
    e:Tick(1)
    pictures[i] = trace()
  end
  local last = pictures[#pictures]
  assert(last[4] - last[2] > 10, "a sounding input draws a trace")
  local moved = false
  for i = 2, #pictures do moved = moved or pictures[i][2] ~= pictures[i - 1][2] or pictures[i][3] ~= pictures[i - 1][3] end
  assert(moved, "the trace follows the sound")
  local x0, y0 = info.min.x - 400, info.min.y - 300
  local x1, y1 = info.max.x - 400, info.max.y - 300
  assert(last[1] >= x0 and last[3] <= x1 and last[2] >= y0 and last[4] <= y1, "inside the body")
  e:Close()
end

-- ---- The document's name ----
do
  local e = editor()
  local function name() return e:Peek("return editor:GetFileName()") end
  assert(e:GetName() == "Untitled")
  add(e, "Osc", 100, 100)
  local bytes = e:Save()
  -- Named by the window after an import, an export or a save: the file's
  -- name, without its folders.
  e:SetFileName("/home/someone/songs/first.velbrin")
  assert(name() == "first.velbrin" and e:GetName() == "first.velbrin")
  local title, changed = e:Peek("return editor:GetDocumentName()")
  assert(title == "first.velbrin" and changed == true)
  e:UpdateSavedState()
  title, changed = e:Peek("return editor:GetDocumentName()")
  assert(changed == false)
  add(e, "Noise", 200, 100)
  assert(e:HasChanged())
  -- Saving bytes, a theme change and undo keep it; odd names change nothing.
  e:Save()
  e:SetTheme("Daylight")
  e:Undo()
  for _, odd in ipairs({"a\nb", "tab\there", string.rep("x", 5000)}) do e:SetFileName(odd) end
  assert(name() == "first.velbrin")
  -- A load is a new document until the window names it; so is New.
  assert(e:Load(bytes))
  assert(name() == "Untitled")
  e:SetFileName("second.velbrin")
  assert(name() == "second.velbrin")
  e:New()
  assert(name() == "Untitled")
  e:SetFileName("third.velbrin")
  e:SetFileName("")
  assert(name() == "Untitled")
  e:Close()
  -- The name is part of the session's transcript: a replay ends named alike.
  -- (Made without the strict switch, which a replay may not set.)
  local session = NewNativeEditor(nil, true)
  session:SetListener({})
  session:Resize(800, 600)
  session:SetFileName("fourth.velbrin")
  local replay = editor()
  assert(replay:PlayTranscript(session:GetTranscriptPath()))
  assert(replay:Peek("return editor:GetFileName()") == "fourth.velbrin")
  replay:Close()
  session:Close()
end

-- ---- MIDI that arrives shows at the top right, then fades ----
do
  local e = editor()
  e:AttachTestEngine()
  local function note(kind, number, velocity)
    local m = NewMidiEvent()
    m:SetType(kind)
    m:SetNoteNumber(number)
    m:SetVelocity(velocity)
    e:HandleMidiEvent(m)
    e:Tick(1)
  end
  assert(not e:PrintSceneGraph():find("midi", 1, true))
  -- The component hands the scripts the velocity byte / 128: the byte shows.
  note("NoteOn", 60, 100 / 128)
  assert(e:PrintSceneGraph():find("midi MIDI 1: note C4 (60) on, velocity 100", 1, true), e:PrintSceneGraph())
  note("NoteOn", 62, 127 / 128)
  assert(e:PrintSceneGraph():find("midi MIDI 1: note D4 (62) on, velocity 127", 1, true), e:PrintSceneGraph())
  assert(not e:Peek("return editor:IsAtRest()"))
  note("NoteOff", 60, 0)
  assert(e:PrintSceneGraph():find("midi MIDI 1: note C4 (60) off", 1, true))
  local opacity = e:Peek("return editor.scene.midi.opacity")
  e:Tick(60)
  assert(e:Peek("return editor.scene.midi.opacity") < opacity, "fading")
  e:Tick(40)
  assert(not e:PrintSceneGraph():find("midi", 1, true) and e:Peek("return editor:IsAtRest()"))
  e:Close()
  -- A controller, as the indicator words it.
  local Interaction = require('Editor')._Interaction
  local cc = {GetType = function() return "CC" end, GetNumber = function() return 7 end,
              GetValue = function() return 64 end, GetVelocity = function() return 0 end,
              GetChannel = function() return 2 end}
  assert(Interaction.MidiText(cc) == "MIDI 3: controller 7 = 64", Interaction.MidiText(cc))
  assert(Interaction.MidiText(42) == nil)
  -- Every byte a note-on carries shows as itself; velocities no byte gives
  -- show within 0..127 (a note-on of 0 is a note-off).
  local function noteOn(velocity)
    return Interaction.MidiText({GetType = function() return "NoteOn" end, GetNumber = function() return 60 end,
                                GetValue = function() return 0 end, GetVelocity = function() return velocity end,
                                GetChannel = function() return 0 end})
  end
  for byte = 1, 127 do
    local text = noteOn(byte / 128)
    assert(text == "MIDI 1: note C4 (60) on, velocity " .. byte, text)
  end
  local off = "MIDI 1: note C4 (60) off"
  for _, case in ipairs({{0, off}, {0.3 / 128, off}, {-1, off}, {0 / 0, off}, {math.huge, off},
                         {0.7 / 128, "velocity 1"}, {127.4 / 128, "velocity 127"}, {1, "velocity 127"},
                         {2, "velocity 127"}}) do
    local text = noteOn(case[1])
    assert(text:sub(-#case[2]) == case[2], tostring(case[1]) .. ": " .. text)
  end
end

-- ---- The four graph dumps are Graphviz that dot reads ----
do
  local e = editor()
  local a, b = add(e, "Osc", 100, 100), add(e, "= x * 2", 300, 100)
  e:EvalLua(string.format("assert(editor:ConnectPorts(%d, 'out', %d, 'x'))", a, b))
  e:SetFileName('odd "name" \\ with\240\159\142\185 and \255 bytes.velbrin')
  e:SelectAll()
  e:ProcessEvent{type = "Event.MouseDown", button = 3, position = Vec2(400, 400)}
  local dumps = {
    {"patch", e:PrintDot()}, {"scene", e:PrintSceneGraph()},
    {"states", e:PrintStateGraph()}, {"lua", e:PrintLuaGraph()},
  }
  for _, d in ipairs(dumps) do
    assert(d[2]:find("^digraph " .. d[1] .. " {\n"), d[1] .. ": " .. d[2]:sub(1, 40))
    local path = d[1] .. ".dot"
    local f = assert(io.open(path, "wb"))
    f:write(d[2])
    f:close()
    local code = os.execute("dot -Tcanon " .. path .. " > " .. d[1] .. ".out 2> " .. d[1] .. ".err")
    local err = io.open(d[1] .. ".err"):read("*a")
    assert(code == 0 and err == "", d[1] .. ": dot says " .. err)
  end
  local states = dumps[3][2]
  for _, words in ipairs({"selection\\l" .. a .. " " .. b, "question\\lnode", "undo 3", "changed true"}) do
    assert(states:find(words, 1, true), words)
  end
  assert(dumps[4][2]:find('label="selection"', 1, true), "the Lua graph names the editor's fields")
  e:Close()
end
