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
print("EditorUnits.lua: ok")
