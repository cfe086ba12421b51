-- Writes patch documents saved by the editor scripts of the resources
-- folder into the folder arg[1]: the seeds of the patch-file fuzz target
-- for those scripts (tests/fuzz/corpus/patch-file-documents).
--
--   velbrin-lua --resources DIR tests/fuzz/documents.lua OUT
local out = assert(arg[1], "give the folder to write into")
require 'init'
require 'Editor'

local function write(name, e)
  local f = assert(io.open(out .. "/" .. name, "wb"))
  f:write(e:Save())
  f:close()
end

write("new", Editor())

-- A voice: note to oscillator through a filter and an envelope-driven gain.
local e = Editor()
local note = assert(e:AddNode("MidiNote", Vec2(100, 300)))
local osc = assert(e:AddNode("Osc", Vec2(100, 400)))
local env = assert(e:AddNode("ADSR", Vec2(250, 300)))
local filter = assert(e:AddNode("Filter", Vec2(250, 400)))
local expr = assert(e:AddNode("= a * b", Vec2(400, 350)))
local out1 = assert(e:AddNode("Output", Vec2(700, 350)))
assert(e:ConnectPorts(note, "pitch", osc, "pitch"))
assert(e:ConnectPorts(note, "velocity", env, "in"))
assert(e:ConnectPorts(osc, "out", filter, "in"))
assert(e:ConnectPorts(filter, "out", expr, "a"))
assert(e:ConnectPorts(env, "out", expr, "b"))
assert(e:ConnectPorts(expr, "output", out1, "out"))
assert(e:SetInputValue(filter, "frequency", 1234.5))
assert(e:SetInputValue(osc, "amplitude", 0.1))
write("voice", e)

-- An effect: the input through a sub-patch's gain and a missing unit.
e = Editor()
local input = assert(e:AddNode("Input", Vec2(0, 0)))
local sub = assert(e:AddNode("Sub-patch", Vec2(200, 0)))
assert(e:EnterPatch(sub))
local si = assert(e:AddNode("Input", Vec2(0, 0)))
local gain = assert(e:AddNode("Mult", Vec2(100, 0)))
local so = assert(e:AddNode("Output", Vec2(200, 0)))
assert(e:ConnectPorts(si, "in", gain, "a"))
assert(e:SetInputValue(gain, "b", 0.5))
assert(e:ConnectPorts(gain, "product", so, "out"))
assert(e:ExitPatch())
local unit = assert(e:InsertPlugin("Nobody: No Such Unit"))
local output = assert(e:AddNode("Output", Vec2(600, 0)))
assert(e:ConnectPorts(input, "in", sub, "In 1"))
assert(e:ConnectPorts(sub, "Out 1", output, "out"))
write("effect", e)
