-- Odd input to the editor scripts: random events (well-formed and not),
-- typed answers, files and commands, with the strict switch off as in use.
-- Nothing may raise or hit an internal fault, and the document must always
-- save and read back to the same bytes.
--
--   velbrin-lua --temp-dir EditorOddInput.lua [count] [seed]
-- (ctest runs 10,000 steps; scripts/fuzz-events.sh runs the long form.)

local Shared = require 'init'
require 'Editor'
Shared.strict = false

local count = tonumber(arg and arg[1]) or 10000
local seed = tonumber(arg and arg[2]) or 1

local random, pick, real = dofile(arg[0]:gsub("[^/]*$", "") .. "support/Random.lua")(seed)

local nan, inf = 0 / 0, 1 / 0
local names = {"Osc", "Filter", "ADSR", "MidiNote", "Mult", "Output", "Input", "Sub-patch", "Notes",
               "Sample", "= a * b", "= x +", "Plug-in", "No Such", "", "Delay"}
local texts = {"0.5", "-3", "1e999", "nan", "abc", "a + b", "=", "  Osc  ", string.rep("y", 300),
               "\0\1\2", "\"quoted\"", "Maker: Unit"}
local types = {"MouseDown", "MouseUp", "MouseDrag", "MouseMove", "MouseWheel", "Key", "MouseLeave",
               "Deactivate", "Tap", "Zoom"}

local e = Editor()
e:Resize(800, 600)

-- A point somewhere useful: on a node's title, port or value, or anywhere.
local function somewhere()
  local ids = e:GetNodeIds()
  local k = random(6)
  if #ids > 0 and k <= 4 then
    local id = pick(ids)
    local info = e:GetNodeInfo(id)
    if k == 1 then return e:GetTitlePosition(id) end
    local node = e:GetAudioNode(id)
    local ports = node and node:GetInputNames() or {}
    if k == 2 and #ports > 0 then return e:GetValuePosition(id, pick(ports)) or info.position end
    if k == 3 and #ports > 0 then return e:GetPortPosition(id, pick(ports)) or info.position end
    local outs = node and node:GetOutputNames() or {}
    if #outs > 0 then return e:GetPortPosition(id, pick(outs)) or info.position end
    return info.position
  end
  if k == 5 then return Vec2(real(-50, 850), real(-50, 650)) end
  return pick({Vec2(nan, 1), Vec2(inf, 0), Vec2(1e300, -1e300), Vec2(0, 0), {x = 1}, "p", 7})
end

local function event()
  local ev = Event()
  local r = random(20)
  ev.type = r == 1 and pick({nil, 5, "Nothing", {}}) or Event[pick(types)]
  if random(10) > 1 then ev.position = somewhere() end
  ev.button = random(8) == 1 and pick({-1, 2.5, 99, "1"}) or pick({1, 1, 1, 3, 0})
  if random(3) == 1 then
    ev.modifiers[pick({Event.ShiftKey, Event.CommandKey, Event.AltKey, Event.ControlKey})] = true
  end
  if random(12) == 1 then ev.modifiers = pick({"x", 3, nil}) end
  if random(6) == 1 then ev.doubleClick = random(10) > 1 or "yes" end
  ev.key = pick({48, 49, 53, 57, 27, 32, 13, 114, 97, -1, 0.5, 1e12})
  ev.wheelRotation = random(10) == 1 and pick({nan, inf, -1e9}) or real(-3, 3)
  return ev
end

local function checkFault(step, what)
  if e.statusText:find("^Internal error") then
    error(string.format("step %d (%s): %s", step, what, e.statusText), 0)
  end
end

local function roundTrip(step)
  local saved = e:Save()
  local again = Editor.Load(saved)
  if again:Save() ~= saved then error("step " .. step .. ": the saved document does not read back") end
end

local actions = {
  function() e:ProcessEvent(event()) return "event" end,
  function() e:ProcessEvent(event()) return "event" end,
  function() e:ProcessEvent(event()) return "event" end,
  function() e:ProcessEvent(event()) return "event" end,
  function()
    local ev = Event()
    ev.type, ev.button, ev.position = Event.MouseDown, 3, Vec2(real(0, 800), real(0, 600))
    e:ProcessEvent(ev)
    e:EnterText(pick(names))
    return "node"
  end,
  function() e:EnterText(pick(texts)) return "text" end,
  function() e:InsertPlugin(pick(texts)) return "plug-in" end,
  function() e:EnterFile(pick({"", "velbrin-patch 1\n", "FORM", e:Copy()})) return "file" end,
  function()
    local n = random(9)
    if n == 1 then e:Undo() elseif n == 2 then e:Redo() elseif n == 3 then e:Paste(e:Copy())
    elseif n == 4 then e:DeleteSelection() elseif n == 5 then e:SelectAll()
    elseif n == 6 then e:Update(pick({1, 3, 50, -1, nan, 1e300}))
    elseif n == 7 then e:SetZoom(pick({0.5, 2, nan, -1, 1e9}), 0)
    elseif n == 8 then e:ExitPatch()
    else e:Timer() end
    return "command"
  end,
}

for step = 1, count do
  local what = pick(actions)()
  checkFault(step, what)
  if #e:GetNodeIds() > 40 then
    e:SelectAll()
    e:DeleteSelection()
  end
  if step % 1000 == 0 then roundTrip(step) end
end
roundTrip(count)
print(string.format("EditorOddInput.lua: %d steps from seed %d, no fault", count, seed))
