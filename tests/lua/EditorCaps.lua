-- What the editor saves always reads back: every edit keeps the document
-- within what the reader takes (ids, counts, nesting, channels, size), an
-- edit that would not is refused whole with a message in the status line,
-- and a patch whose saved form would not read back is not loaded. Caps are
-- lowered here where reaching the real ones would take long.

local Shared = require 'init'
require 'Editor'
local Format = require 'Format'
Shared.strict = true

-- The saved bytes, after checking that they read back to themselves.
local function readsBack(e, what)
  local bytes = e:Save()
  local ok, again = pcall(Editor.Load, bytes)
  assert(ok, what .. ": the saved patch does not read back: " .. tostring(again))
  assert(again:Save() == bytes, what .. ": the saved patch reads back to other bytes")
  return bytes
end

-- Runs f with some of Format's caps changed.
local function withCaps(caps, f)
  local old = {}
  for k, v in pairs(caps) do old[k], Format[k] = Format[k], v end
  local ok, message = pcall(f)
  for k, v in pairs(old) do Format[k] = v end
  if not ok then error(message, 0) end
end

local function u16(n) return string.char(math.floor(n / 256) % 256, n % 256) end
local function u32(n) return u16(math.floor(n / 65536) % 65536) .. u16(n % 65536) end
-- A mono 16-bit AIFF file of `frames` frames.
local function aiff(frames)
  local data = string.rep(u16(0x1234), frames)
  local rate = u16(0x400E) .. u16(0xAC44) .. string.rep("\0", 6)
  local comm = "COMM" .. u32(18) .. u16(1) .. u32(frames) .. u16(16) .. rate
  local body = "AIFF" .. comm .. "SSND" .. u32(8 + #data) .. u32(0) .. u32(0) .. data
  return "FORM" .. u32(#body) .. body
end

local function notes(n)
  local out = {}
  for i = 1, n do out[i] = {i, i + 0.5, 440, 1} end
  return out
end

local function nested(levels, innermost)
  local l = {"velbrin-patch 1"}
  for _ = 1, levels do l[#l + 1] = 'node 1 "Sub-patch" 0 0 "s"' l[#l + 1] = "sub 1" end
  l[#l + 1] = innermost
  for _ = 1, levels do l[#l + 1] = "end" end
  return table.concat(l, "\n") .. "\n"
end

-- ---- Edits past a cap: refused whole, the status line says why ----
-- Each case sets an editor up, then makes the edit that must be refused.
local refused = {
  {"nodes pasted past the node cap", {maxNodes = 10}, "more than 10 nodes", function(e)
    for i = 1, 6 do assert(e:AddNode("Osc", Vec2(i * 50, 0))) end
    e:SelectAll()
    local copied = e:Copy()
    return function() e:Paste(copied) end
  end},
  {"cables pasted past the cable cap", {maxCables = 3}, "more than 3 cables", function(e)
    local a, b, c = e:AddNode("Osc", Vec2(0, 0)), e:AddNode("Filter", Vec2(200, 0)), e:AddNode("Output", Vec2(400, 0))
    assert(e:ConnectPorts(a, "out", b, "in") and e:ConnectPorts(b, "out", c, "out"))
    e:SelectAll()
    local copied = e:Copy()
    return function() e:Paste(copied) end
  end},
  {"a sub-patch imported past the node cap", {maxNodes = 4}, "more than 4 nodes", function(e)
    e:AddNode("Osc", Vec2(0, 0))
    local other = Editor()
    for i = 1, 3 do other:AddNode("Mult", Vec2(i * 90, 0)) end
    local file = other:Save()
    return function()
      local ok, why = pcall(e.LoadSubPatch, e, file)
      assert(not ok, "the sub-patch import raises why it was refused")
      return nil, why
    end
  end},
  {"notes past the cap of all nodes together", {maxNotes = 10}, "more than 10 recorded notes", function(e)
    local a, b = e:AddNode("Notes", Vec2(0, 0)), e:AddNode("Notes", Vec2(200, 0))
    assert(e:AddNotes(a, notes(6)))
    return function() return e:AddNotes(b, notes(6)) end
  end},
  {"a second sample past the size cap", {maxBytes = 4000}, "larger than 4000 bytes", function(e)
    local a, b = e:AddNode("Sample", Vec2(0, 0)), e:AddNode("Sample", Vec2(200, 0))
    assert(e:SetSample(a, aiff(700)))
    return function() return e:SetSample(b, aiff(700)) end
  end},
  {"a paste nested past the deepest level", {}, "nest at most 32 deep", function(e)
    for _ = 1, 32 do e:EnterPatch(assert(e:AddNode("Sub-patch", Vec2(0, 0)))) end
    e:ExitPatch()
    local inner = e:GetSelection()
    local copied = e:Copy()
    assert(e:EnterPatch(inner[1]))
    return function() e:Paste(copied) end
  end},
}
-- A node at (100, 100) in a document exactly at its size cap: a move that
-- lengthens the position's numbers, by the script surface or by a drag,
-- would pass it.
local function atSizeCap(e)
  local id = assert(e:AddNode("Osc", Vec2(100, 100)))
  Format.maxBytes = Format.SavedSize(Format.Read(e:Save())) + Format.maxViewLine
  return id
end
refused[#refused + 1] = {"a move past the size cap", nil, "larger than", function(e)
  local id = atSizeCap(e)
  return function() return e:MoveNode(id, Vec2(100 + 1 / 3, 100 + 1 / 7)) end
end}
refused[#refused + 1] = {"a drag past the size cap", nil, "larger than", function(e)
  local at = e:GetTitlePosition(atSizeCap(e))
  return function()
    e:ProcessEvent({type = Event.MouseDown, button = 1, position = at, modifiers = {}})
    for i = 1, 4 do
      e:ProcessEvent({type = Event.MouseDrag, button = 1, position = Vec2(at.x + i * 1.37, at.y + i * 2.21),
                      modifiers = {}})
    end
    e:ProcessEvent({type = Event.MouseUp, button = 1, position = Vec2(at.x + 5.48, at.y + 8.84), modifiers = {}})
  end
end}

local maxBytes = Format.maxBytes
for _, case in ipairs(refused) do
  local what, caps, message, setup = case[1], case[2] or {}, case[3], case[4]
  withCaps(caps, function()
    local e = Editor()
    local edit = setup(e)
    local before, history = readsBack(e, what), e:PrintStateGraph()
    local result, why = edit()
    assert(result == nil, what .. ": the edit was taken")
    assert(why == nil or why:find(message, 1, true), what .. ": " .. tostring(why))
    assert(e.statusText:find("Not done: ", 1, true) and e.statusText:find(message, 1, true),
           what .. ": the status line says '" .. e.statusText .. "'")
    assert(e:Save() == before, what .. ": the refused edit changed the document")
    assert(e:PrintStateGraph() == history, what .. ": the refused edit left an undo step")
    readsBack(e, what)
  end)
  Format.maxBytes = maxBytes
end

-- ---- Documents whose saved form the writer must keep readable ----
local kept = {
  -- Ids only grow: past the highest a patch may carry, free ids are used.
  {"an id past the last", "velbrin-patch 1\nnode 999999 \"Osc\" 0 0 \"Osc\"\n", function(e)
    local id = assert(e:AddNode("Mult", Vec2(0, 0)))
    assert(id >= 1 and id < 999999, id)
    assert(e:InsertPlugin("Nobody: Anything"))
    e:SelectAll()
    e:Paste(e:Copy())
    assert(#e:GetNodeIds() == 6)
  end},
  -- An empty sub-patch at the deepest level saves without its "sub" line;
  -- nothing may be added inside it.
  {"a sub-patch at the deepest level", nested(32, 'node 1 "Sub-patch" 0 0 "deepest"'), function(e)
    for _ = 1, 32 do assert(e:EnterPatch(1)) end
    assert(e:EnterPatch(1))
    local id, why = e:AddNode("Osc", Vec2(0, 0))
    assert(not id and why:find("deeper than 32", 1, true), tostring(why))
  end},
  -- A patch input pasted without a channel, with every channel taken.
  {"an input with every channel taken", (function()
    local l = {"velbrin-patch 1"}
    for c = 0, 63 do l[#l + 1] = string.format('node %d "Input" 0 0 "In"\nchannel %d %d', c + 1, c + 1, c) end
    return table.concat(l, "\n") .. "\n"
  end)(), function(e) e:Paste('velbrin-patch 1\nnode 1 "Input" 0 0 "In"\n') assert(#e:GetNodeIds() == 65) end},
}
for _, case in ipairs(kept) do
  local e = Editor.Load(case[2])
  readsBack(e, case[1] .. " (loaded)")
  case[3](e)
  readsBack(e, case[1] .. " (edited)")
end

-- ---- A patch that would save larger than the cap is not loaded ----
withCaps({maxBytes = 1000}, function()
  local l = {"velbrin-patch 1", 'node 1 "Quantum Filter" 0 0 "q"'}
  for i = 1, 40 do l[#l + 1] = string.format('value 1 "v%d" 1e+15', i) end
  local grows = table.concat(l, "\n") .. "\n"
  assert(#grows <= Format.maxBytes and Format.Read(grows))
  local ok, why = pcall(Editor.Load, grows)
  assert(not ok and why:find("^cannot load the patch: saved again, the patch would be larger"), tostring(why))
end)

-- ---- A hosted unit's own state outgrowing the cap: its kept state is saved ----
withCaps({maxBytes = 2000}, function()
  local e = Editor()
  local id = assert(e:InsertPlugin("Nobody: Growing"))
  local record = e.top.byId[id]
  local stand = record.audio
  record.audio = {IsValid = function() return true end, GetState = function() return string.rep("s", 3000) end}
  local bytes = readsBack(e, "a unit's state outgrowing the cap")
  record.audio = stand
  assert(bytes:find('unit ' .. id .. ' "Nobody: Growing" -\n', 1, true), bytes)
  assert(e.statusText:find("too large to save", 1, true), e.statusText)
end)

-- ---- An edit is checked with the units' state as they hold it now ----
withCaps({maxBytes = 2000}, function()
  local e = Editor()
  local id = assert(e:InsertPlugin("Nobody: Growing"))
  local record = e.top.byId[id]
  local stand = record.audio
  record.audio = {IsValid = function() return true end, GetState = function() return string.rep("s", 3000) end,
                  GetInputNames = stand.GetInputNames and function() return stand:GetInputNames() end,
                  GetOutputNames = stand.GetOutputNames and function() return stand:GetOutputNames() end}
  local ok, why = e:AddNode("Add", Vec2(10, 10))
  record.audio = stand
  assert(not ok and why:find("would be larger than 2000 bytes", 1, true), tostring(why))
  assert(#e:GetNodeIds() == 1)
end)

-- ---- The measured size is the written size; the size cap is exact ----
do
  local e = Editor()
  dofile(arg[0]:gsub("[^/]*$", "") .. "support/EightKinds.lua")(e)
  local expr = assert(e:AddNode("= a + 1", Vec2(5, 5)))
  assert(e:SetInputValue(expr, "a", 1 / 3))
  local sample = assert(e:AddNode("Sample", Vec2(9, 9)))
  assert(e:SetSample(sample, aiff(10)))
  assert(e:AddNotes(assert(e:AddNode("Notes", Vec2(1, 1))), {{0, 1e-9, 27.5, 0.125}}))
  local documents = {e:Save(), nested(32, 'node 1 "Sub-patch" 0 0 "d"'),
                     'velbrin-patch 1\nnode 7 "Odd \\x01\\"\\\\\\n\\t\\r\\x7f" -0 -3.4028234663852886e+38 "\\x00"\n' ..
                     'unit 7 "\\x02" AAEC\nvalue 7 "\\x1f" -2.5e-308\n'}
  for i, text in ipairs(documents) do
    local data = assert(Format.Read(text))
    data.view = nil
    local written = Format.Write(data)
    assert(Format.SavedSize(data) == #written, "document " .. i .. ": measured " .. Format.SavedSize(data) ..
           ", written " .. #written)
    local room = #written + Format.maxViewLine
    withCaps({maxBytes = room}, function() assert(Format.Problem(data) == nil, "document " .. i) end)
    withCaps({maxBytes = room - 1}, function()
      assert(tostring(Format.Problem(data)):find("larger than", 1, true), "document " .. i)
    end)
  end
end

print("EditorCaps.lua: ok")
