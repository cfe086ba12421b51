-- Hosted units in the editor scripts' document (run with the kit's test
-- units registered): the unit's name and state saved as base64 and
-- restored, and edits elsewhere leaving the unit node as it was.

require 'init'
require 'Editor'
local Format = require 'Format'

local e = Editor()
e:ProcessEvent({type = Event.MouseMove, button = 1, position = Vec2(300, 100), modifiers = {}})
local unit = assert(e:InsertPlugin("Velbrin Test: Gain"))
assert(e:GetSelection()[1] == unit)
local info = e:GetNodeInfo(unit)
assert(info.type == "Unit" and info.title == "Velbrin Test: Gain")
assert(info.position.x == 300 and info.position.y == 100)
local osc = assert(e:AddNode("Osc", Vec2(100, 100)))
local out = assert(e:AddNode("Output", Vec2(500, 100)))
assert(e:ConnectPorts(osc, "out", unit, "Input 0"))
assert(e:ConnectPorts(unit, "Output 0", out, "out"))
local node = e:GetAudioNode(unit)
assert(node:IsValid())
local state = node:GetState()
assert(#state > 0 and state:find("[%z\128-\255]"), "expected binary state bytes")

local saved = e:Save()
local encoded = saved:match('unit 1 "Velbrin Test: Gain" (%S+)\n')
assert(encoded and Format.DecodeBase64(encoded) == state)
local loaded = Editor.Load(saved)
assert(loaded:GetAudioNode(unit):IsValid() and loaded:GetAudioNode(unit):GetState() == state)
assert(loaded:Save() == saved)

-- Edits around the unit leave its node alone, undone and redone.
local probe = node:GetInput("Input 1")
assert(e:MoveNode(osc, Vec2(0, 0)))
assert(e:RemoveNode(out))
e:Undo()
e:Undo()
e:Redo()
assert(probe:Alive() and e:GetAudioNode(unit):GetState() == state)
-- Removing the unit and undoing brings it back with its state.
assert(e:RemoveNode(unit))
e:Undo()
assert(e:GetAudioNode(unit):GetState() == state)

-- A unit this system cannot find keeps its name and state bytes.
local missing = saved:gsub("Velbrin Test: Gain", "Gone Maker: Gone Unit")
local m = Editor.Load(missing)
assert(not m:GetAudioNode(unit):IsValid())
assert(m:Save() == missing)
-- Through a native Editor as the window drives it: a right press, "Plug-in"
-- typed, the unit chosen; the unit lands at the press and its state
-- survives Save and Load in a fresh editor. A unit no system has loads as a
-- placeholder keeping its name.
for _, case in ipairs({{"Velbrin Test: Gain", true}, {"Nobody: No Such Unit", false}}) do
  local ed = NewNativeEditor()
  ed:HoldTicks(true)
  ed:Resize(800, 600)
  ed:SetListener({plugin = case[1]})
  ed:ProcessEvent({type = "Event.MouseDown", button = 3, position = Vec2(250, 420)})
  ed:EnterText("Plug-in")
  local calls = ed:GetListenerCalls()
  assert(#calls == 2 and calls[1][2] == "Node type" and calls[2][1] == "ChoosePlugin")
  local recorded = {}
  for line in io.lines(ed:GetTranscriptPath()) do recorded[#recorded + 1] = line end
  assert(recorded[#recorded] == string.format("editor:InsertPlugin(%q)", case[1]), recorded[#recorded])
  local saved = ed:Save()
  assert(saved:find(string.format('node 1 "Unit" 250 420 %q', case[1]), 1, true), saved)
  assert((saved:match('unit 1 "[^"]*" (%S+)') ~= "-") == case[2], saved)
  local fresh = NewNativeEditor(saved)
  fresh:HoldTicks(true)
  assert(fresh:Save() == saved)
  -- The same session replayed makes the same document.
  local replay = NewNativeEditor()
  replay:HoldTicks(true)
  assert(replay:PlayTranscript(ed:GetTranscriptPath()))
  assert(replay:Save() == saved)
  for _, x in ipairs({ed, fresh, replay}) do x:Close() end
end
print("EditorUnits.lua: ok")
